#include "BadConfig.h"
#include "MainForm.h"
#include "ReconsEngine.h"

#include "Dialogs.h"
#include "NumText.h"

#include "ImportASCII.h"
#include "AboutBox.h"
#include "AxisParamsDlg.h"
#include "DelaySelectDlg.h"
#include "EditFuncDlg.h"
#include "EnvPrefsDlg.h"
#include "NumInput2Dlg.h"
#include "NumInputDlg.h"
#include "UserCenterDlg.h"
#include "MarkerPropertiesDlg.h"
#include "CalibrationSetupDlg.h"
#include "ResponseEQDlg.h"
#include "DriverModule.h"

#include <QApplication>
#include <QLocale>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Qt takes the C library's locale from the environment; numbers in C library calls and in
    // plug-ins must not depend on it. The user's separator is kept for the profile's numbers.
    std::setlocale(LC_NUMERIC, "C");
    QString point = QLocale().decimalPoint();
    SetDecimalSeparator(point.size() == 1 && point[0].unicode() < 128 ? point[0].toLatin1() : '.');
    QApplication::setApplicationName("Morva");
    QApplication::setApplicationDisplayName("Morva");

    std::unique_ptr<TReconsEngine> engine = FmeReconsEngine();
    std::unique_ptr<TImportASCII> importASCII;
    std::unique_ptr<TEnvPrefsDlg> envPrefs;
    std::unique_ptr<TAboutBox> about;
    std::unique_ptr<TEditFuncDlg> editFunc;
    std::unique_ptr<TNumInput2Dlg> numInput2;
    std::unique_ptr<TAxisParamsDlg> axisParams;
    std::unique_ptr<TDelaySelectDlg> delaySelect;
    std::unique_ptr<TUserCenterDlg> userCenter;
    std::unique_ptr<TNumInputDlg> numInput;
    std::unique_ptr<TMarkerPropertiesDlg> markerProperties;
    std::unique_ptr<TCalibrationSetupDlg> calibrationSetup;
    std::unique_ptr<TSpecResponseEQDlg> specResponseEQ;
    struct ClearGlobals {
        ~ClearGlobals()
        {
            EnvPrefsDlg = nullptr;
            AboutBox = nullptr;
            AxisParamsDlg = nullptr;
            UserCenterDlg = nullptr;
            NumInputDlg = nullptr;
            EditFuncDlg = nullptr;
            NumInput2Dlg = nullptr;
            MarkerPropertiesDlg = nullptr;
            DelaySelectDlg = nullptr;
            CalibrationSetupDlg = nullptr;
            SpecResponseEQDlg = nullptr;
        }
    } clearGlobals;
    try {
        TMainForm::Params params;
        params.programPath = QApplication::applicationFilePath().toStdString();
        params.arguments = QApplication::arguments().mid(1);
        params.engine = engine.get();
        TMainForm form(params);
        // The dialogs that live as long as the program, in their order of creation.
        envPrefs = std::make_unique<TEnvPrefsDlg>();
        EnvPrefsDlg = envPrefs.get();
        about = std::make_unique<TAboutBox>();
        AboutBox = about.get();
        editFunc = std::make_unique<TEditFuncDlg>();
        EditFuncDlg = editFunc.get();
        importASCII = std::make_unique<TImportASCII>();
        form.ImportASCII = importASCII.get();
        numInput2 = std::make_unique<TNumInput2Dlg>();
        NumInput2Dlg = numInput2.get();
        markerProperties = std::make_unique<TMarkerPropertiesDlg>();
        MarkerPropertiesDlg = markerProperties.get();
        calibrationSetup = std::make_unique<TCalibrationSetupDlg>();
        CalibrationSetupDlg = calibrationSetup.get();
        specResponseEQ = std::make_unique<TSpecResponseEQDlg>();
        SpecResponseEQDlg = specResponseEQ.get();
        axisParams = std::make_unique<TAxisParamsDlg>();
        AxisParamsDlg = axisParams.get();
        delaySelect = std::make_unique<TDelaySelectDlg>();
        DelaySelectDlg = delaySelect.get();
        userCenter = std::make_unique<TUserCenterDlg>();
        UserCenterDlg = userCenter.get();
        // The centres follow the main window's spectral unit; an applied centre changes the
        // reconstruction, so it is recomputed and the project marked as changed.
        userCenter->GetSpecUnits = [&form] { return form.SpecUnits; };
        userCenter->Recompute = [&form] { form.Recompute(); };
        userCenter->MarkProjectModified = [&form] { form.MarkProjectModified(); };
        numInput = std::make_unique<TNumInputDlg>();
        NumInputDlg = numInput.get();
        // A plug-in that never returned from its last calls still runs inside its library: its
        // static data must not be torn down under it. Everything worth keeping is written by then.
        auto end = [](int status) {
            if (KDriverModule::AnyAbandoned()) {
                std::fflush(nullptr);
                std::_Exit(status);
            }
            return status;
        };
        if (form.EndRequested()) {
            // The command line ended the program: the same orderly shut-down as a close.
            form.ShutDown();
            return end(form.ExitStatus());
        }
        form.show();
        int status = app.exec();
        return end(status != 0 ? status : form.ExitStatus());
    } catch (const EBadConfig& e) {
        ShowError(QString::fromStdString(e.what()));
        return 1;
    } catch (const std::exception& e) {
        ShowError(QString::fromStdString(e.what()));
        return 1;
    }
}
