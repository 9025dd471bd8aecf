/*
 * Tests the reconstruction preferences dialog against the engine's state (the fme_ calls and
 * globals) and a profile file in a temporary directory. They check what Apply, OK, Cancel, Restore
 * and Reset send to the engine and write to the profile's ReconsPrefsDlg section, and which
 * message boxes appear with which parent. The fixture resets the engine and loads the controls
 * from it. It also gives the dialog hooks: the test chooses whether shear and delay can be
 * computed, and the hooks count recomputations and project-modified marks. Tests act as the user
 * by setting text or a combo index and then emitting textEdited or activated by hand. SetUp and
 * TearDown set the decimal separator back to '.', because tests change it for the whole process.
 */
#include "NextTurn.h"
#include "ReconsPrefsDlg.h"

#include "Dialogs.h"
#include "IniFile.h"
#include "KNumInput.h"
#include "NumText.h"
#include "PrefsProfile.h"
#include "StretcherParamsDlg.h"
#include "Waiting.h"
#include "fme.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

namespace {

// The profile section that the dialog reads and writes; tests that touch the profile directly must
// use the same name.
const char* const kSection = "ReconsPrefsDlg";

// Every key a full save writes, in the order they must appear in the section:
// UseAsDefaultWritesAllKeysInOrder compares the section against this list both in memory and in
// the reread file.
const std::vector<std::string> kKeys = {
    "EffRangeMethod",   "EffRangeCutoffLevel", "EffRangeOverhead",  "CenterMethod",        "CenterAtWidth",
    "AssumeNoBias",     "MinProcResolution",   "InterpolationMethod", "RemoveBias",        "FilterMainSpec",
    "UseReference",     "AlignRefMode",        "PhaseTruncateThreshold", "GenCollinearIAC", "IACResolution",
    "ShearMode",        "ShearUnits",          "UserShearValue",    "StretcherType",       "StretcherGrmm",
    "StretcherSpacing", "StretcherInAngle",    "SlabStretcherMater", "SlabStretcherLength", "DelayMode",
    "DelayUnits",       "UserDelayValue",      "AssumeSHGRef"};

class ReconsPrefsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT inside SetUp ends the test before any engine or dialog exists, so nothing
        // below can run against a missing directory.
        ASSERT_TRUE(dir.isValid());
        SetDecimalSeparator('.');
        // fme_reset after fme_init puts every engine value at its default, so each test starts
        // from the same state whatever an earlier test changed.
        fme_init();
        fme_reset();
        // The profile lives in the temporary directory and is removed with it, so no test sees
        // another's keys.
        profile = std::make_unique<TIniFile>(dir.filePath("morva.ini").toStdString());
        dlg = std::make_unique<TReconsPrefsDlg>();
        TReconsPrefsDlg::Hooks h;
        // The hooks read shearOk and delayOk when they are called, not when they are installed, so
        // a test can flip them and then call EngineToControls to change what the shear and delay
        // fields show.
        h.ComputeShear = [this] { return shearOk; };
        h.ComputeDelay = [this] { return delayOk; };
        h.Recompute = [this] { ++recomputes; };
        h.MarkProjectModified = [this] { ++modifiedMarks; };
        dlg->SetHooks(h);
        dlg->SetProfile(profile.get());
        // Loading the controls last, after the hooks and profile are in place, makes the dialog
        // match the engine and start with nothing modified.
        dlg->EngineToControls();
    }
    void TearDown() override
    {
        // The dialog is destroyed before fme_done, while the engine it reads from is still
        // initialised.
        dlg.reset();
        SetDecimalSeparator('.');
        fme_done();
    }
    // Types into a field as the user does.
    static void type(KNumInput* ni, const QString& text)
    {
        // setText alone never emits textEdited; emitting it by hand runs the dialog's edit
        // handling exactly as a keystroke would, which is what marks a group changed.
        ni->setText(text);
        emit ni->textEdited(text);
    }

    QTemporaryDir dir;
    // Stays active for the whole test: tests queue answers (mrYes, mrNo) and read back each box
    // shown, with its text, type and parent.
    ScriptedDialogs dialogs;
    std::unique_ptr<TIniFile> profile;
    std::unique_ptr<TReconsPrefsDlg> dlg;
    // False by default, so the fields for computed shear and delay start at 0 and disabled.
    bool shearOk = false, delayOk = false;
    int recomputes = 0, modifiedMarks = 0;
};

TEST_F(ReconsPrefsTest, ShowsTheEngineAndStartsUnmodified)
{
    // These are the values fme_reset leaves, as shown by the controls right after SetUp.
    EXPECT_EQ(dlg->EffRangeMethodGroup->checkedId(), 1);
    EXPECT_DOUBLE_EQ(dlg->EffRangeCutoffNI->GetValue(), 0.05);
    EXPECT_DOUBLE_EQ(dlg->EffRangeOverheadNI->GetValue(), 60);
    EXPECT_EQ(dlg->CenterMethodGroup->checkedId(), 1);
    EXPECT_EQ(dlg->MinProcResNI->GetValue(), 256);
    EXPECT_EQ(dlg->AlignModeCombo->currentIndex(), 0);
    EXPECT_EQ(dlg->ShearModeCombo->currentIndex(), 1);
    EXPECT_EQ(dlg->DelayModeCombo->currentIndex(), 1);
    EXPECT_TRUE(dlg->AssumeSHGRefCB->isChecked());
    EXPECT_DOUBLE_EQ(dlg->StretcherDialog()->GrmmNI->GetValue(), 1200);
    EXPECT_FALSE(dlg->Modified());
    EXPECT_FALSE(dlg->OKBtn->isEnabled());
    EXPECT_FALSE(dlg->ApplyBtn->isEnabled());
    EXPECT_EQ(dlg->CancelBtn->text(), "Close");
    // Shear and delay cannot be computed without spectra: the fields show 0 and are disabled.
    EXPECT_EQ(dlg->ShearIntervalNI->GetValue(), 0);
    EXPECT_FALSE(dlg->ShearIntervalNI->isEnabled());
    EXPECT_FALSE(dlg->ExactDelayNI->isEnabled());

    // One edit is enough to set Modified, enable Apply and rename Close to Cancel.
    type(dlg->PhaseTruncThreshNI, "0.3");
    EXPECT_TRUE(dlg->Modified());
    EXPECT_TRUE(dlg->ApplyBtn->isEnabled());
    EXPECT_EQ(dlg->CancelBtn->text(), "Cancel");
}

TEST_F(ReconsPrefsTest, ApplyChangesOnlyTheEditedGroups)
{
    // The engine changes behind the dialog's back; only the edited group goes back to it.
    fme_spec_analysis a{};
    // The engine is changed after the controls were loaded, so the cutoff field still shows 0.05
    // while the engine holds 0.2.
    fme_get_spec_analysis(&a);
    a.eff_range_cutoff = 0.2;
    fme_set_spec_analysis(&a);

    type(dlg->PhaseTruncThreshNI, "0.3");
    // Apply sends back only groups marked changed; the untouched analysis group keeps the engine's
    // 0.2 instead of the field's stale 0.05, and the controls are then reloaded from the engine.
    EXPECT_TRUE(dlg->GroupChanged(TReconsPrefsDlg::gTrunc));
    dlg->ApplyBtnClick();
    EXPECT_DOUBLE_EQ(fme_get_trunc_level(), 0.3);
    fme_get_spec_analysis(&a);
    EXPECT_DOUBLE_EQ(a.eff_range_cutoff, 0.2);
    EXPECT_EQ(modifiedMarks, 1);
    EXPECT_EQ(recomputes, 1);
    EXPECT_FALSE(dlg->Modified());
    EXPECT_DOUBLE_EQ(dlg->EffRangeCutoffNI->GetValue(), 0.2);  // the controls show the engine again
    EXPECT_TRUE(profile->ReadSection(kSection).empty());         // no defaults without "Use as default"
}

TEST_F(ReconsPrefsTest, EveryGroupReachesTheEngine)
{
    // One control of every group is changed; each click on a check box flips it from the state
    // fme_reset left, so the expectations below also show those defaults reversed.
    dlg->EffRangeMethodGroup->button(0)->click();
    dlg->CenterMethodGroup->button(2)->click();
    dlg->AssumeNoBiasCB->click();
    type(dlg->EffRangeOverheadNI, "40");
    type(dlg->MinProcResNI, "1024");
    dlg->InterpMethodCoB->setCurrentIndex(1);
    emit dlg->InterpMethodCoB->activated(1);
    dlg->AlignModeCombo->setCurrentIndex(2);
    emit dlg->AlignModeCombo->activated(2);
    dlg->RemoveBiasCB->click();
    dlg->FilterMainCB->click();
    dlg->UseReferenceCB->click();
    dlg->CollinearIACCB->click();
    type(dlg->IACResNI, "20");
    dlg->AssumeSHGRefCB->click();
    dlg->ApplyBtnClick();

    fme_spec_analysis a{};
    fme_get_spec_analysis(&a);
    EXPECT_EQ(a.eff_range_method, 0);
    EXPECT_EQ(a.center_method, 2);
    EXPECT_EQ(a.assume_no_bias, 1);
    // The overhead field is in percent and the engine holds a fraction: 40 typed becomes 0.4.
    EXPECT_DOUBLE_EQ(a.eff_range_overhead, 0.4);
    EXPECT_EQ(fme_min_resolution, 1024);
    EXPECT_DOUBLE_EQ(fme_resolution_factor, 2.5);
    EXPECT_EQ(fme_interp_method, 1);
    // Align mode index 2 turns the plain alignment off and the smart one on.
    EXPECT_EQ(fme_align_none, 0);
    EXPECT_EQ(fme_align_smart, 1);
    EXPECT_EQ(fme_remove_bias, 0);
    EXPECT_EQ(fme_filter_main, 1);
    EXPECT_EQ(fme_use_reference, 0);
    EXPECT_EQ(fme_iac_enabled, 0);
    EXPECT_EQ(fme_iac_samples, 20);
    EXPECT_EQ(fme_ref_not_shg, 1);
}

TEST_F(ReconsPrefsTest, UseAsDefaultWritesAllKeysInOrder)
{
    // Ticking Use as default by itself counts as a modification, so Apply runs with no other
    // change.
    dlg->UseAsDefaultCB->click();
    EXPECT_TRUE(dlg->Modified());
    // WriteCount counts replacements of the file; exactly one more shows that all keys go out in a
    // single write.
    const unsigned long writes = profile->WriteCount();
    dlg->ApplyBtnClick();
    EXPECT_EQ(profile->WriteCount(), writes + 1);  // all keys in one replacement of the file
    EXPECT_EQ(profile->ReadSection(kSection), kKeys);
    // A fresh TIniFile on the same path reads the keys from disk, proving they were written to the
    // file and are not just in the cache.
    EXPECT_EQ(TIniFile(profile->FileName()).ReadSection(kSection), kKeys);  // and in the file
    // The box clears itself after Apply, so a later Apply does not write the defaults again.
    EXPECT_FALSE(dlg->UseAsDefaultCB->isChecked());
    // Values kept as text carry up to 18 significant digits: 0.05 is not exact in binary.
    EXPECT_EQ(profile->ReadString(kSection, "EffRangeCutoffLevel", ""), "0.0500000000000000028");
    EXPECT_EQ(profile->ReadInteger(kSection, "MinProcResolution", 0), 256);

    // No profile: neither box nor button can be used.
    dlg->SetProfile(nullptr);
    EXPECT_FALSE(dlg->UseAsDefaultCB->isEnabled());
    EXPECT_FALSE(dlg->RestoreBtn->isEnabled());
}

TEST_F(ReconsPrefsTest, ProfilesReadBackUnderEitherSeparator)
{
    // Each pass writes under one separator and reads under the other; EraseSection gives each pass
    // an empty section.
    for (char writeSep : {',', '.'}) {
        SCOPED_TRACE(writeSep);
        profile->EraseSection(kSection);
        SetDecimalSeparator(writeSep);
        type(dlg->EffRangeCutoffNI, "0.125");
        type(dlg->CenterAtWidthNI, "0.375");
        dlg->SaveSettings();
        EXPECT_EQ(profile->ReadString(kSection, "EffRangeCutoffLevel", ""), writeSep == ',' ? "0,125" : "0.125");

        // fme_reset plus EngineToControls puts the cutoff back to 0.05 first, so the 0.125 seen
        // afterwards can only come from LoadSettings.
        SetDecimalSeparator(writeSep == ',' ? '.' : ',');
        fme_reset();
        dlg->EngineToControls();
        ASSERT_DOUBLE_EQ(dlg->EffRangeCutoffNI->GetValue(), 0.05);
        dlg->LoadSettings();
        EXPECT_DOUBLE_EQ(dlg->EffRangeCutoffNI->GetValue(), 0.125);
        EXPECT_DOUBLE_EQ(dlg->CenterAtWidthNI->GetValue(), 0.375);
        EXPECT_TRUE(dlg->GroupChanged(TReconsPrefsDlg::gAnalysis));
        EXPECT_EQ(DecimalSeparator(), writeSep == ',' ? '.' : ',');  // the separator is left alone
    }
}

TEST_F(ReconsPrefsTest, TextKeysCarry18DigitsAndRealKeysTheProfilesFloat)
{
    // With ',' as the separator, text keys keep 18 digits and real keys use the profile's float
    // format, both with a comma.
    SetDecimalSeparator(',');
    dlg->DelayModeCombo->setCurrentIndex(0);
    emit dlg->DelayModeCombo->activated(0);
    // Units 0 make the delay field femtoseconds, so typing 1.5 gives 1.5e-15 seconds in the
    // profile.
    dlg->SetDelayUnits(0);
    type(dlg->ExactDelayNI, "1.5");  // fs
    type(dlg->EffRangeOverheadNI, "12.5");
    dlg->SaveSettings();
    EXPECT_EQ(profile->ReadString(kSection, "EffRangeCutoffLevel", ""), "0,0500000000000000028");
    EXPECT_EQ(profile->ReadString(kSection, "EffRangeOverhead", ""), "12,5");
    // The profile's own float format: 15 significant digits.
    EXPECT_EQ(profile->ReadString(kSection, "UserDelayValue", ""), "1,5e-15");
    // The expected text comes from FormatFloat with ',' rather than a literal, so the test follows
    // that function's format.
    EXPECT_EQ(profile->ReadString(kSection, "StretcherGrmm", ""),
              FormatFloat(dlg->StretcherDialog()->GrmmNI->GetValue(), ','));
    SetDecimalSeparator('.');
}

// ReadFloatAnySeparator accepts ',' or '.' whatever the current separator is. It returns the given
// default (7 here) for text that is not a number, for empty text and for a missing key, and it
// leaves the separator unchanged.
TEST(ReadFloatAnySeparator, Cases)
{
    QTemporaryDir dir;
    TIniFile ini(dir.filePath("f.ini").toStdString());
    ini.WriteString("S", "comma", "1,5");
    ini.WriteString("S", "point", "2.25");
    ini.WriteString("S", "exp", "4,5e-12");
    ini.WriteString("S", "bad", "x1");
    ini.WriteString("S", "empty", "");
    for (char sep : {'.', ','}) {
        SetDecimalSeparator(sep);
        EXPECT_EQ(ReadFloatAnySeparator(ini, "S", "comma", 7), 1.5);
        EXPECT_EQ(ReadFloatAnySeparator(ini, "S", "point", 7), 2.25);
        EXPECT_EQ(ReadFloatAnySeparator(ini, "S", "exp", 7), 4.5e-12);
        EXPECT_EQ(ReadFloatAnySeparator(ini, "S", "bad", 7), 7);
        EXPECT_EQ(ReadFloatAnySeparator(ini, "S", "empty", 7), 7);
        EXPECT_EQ(ReadFloatAnySeparator(ini, "S", "missing", 7), 7);
        EXPECT_EQ(DecimalSeparator(), sep);
    }
    SetDecimalSeparator('.');
    // Values written with FormatProfileFloat read back with exact equality, including 1/3 and a
    // small negative number, so its digit count keeps every bit of these doubles.
    for (double v : {0.1, 1.0 / 3, 4.123456789012345e12, -2.5e-15, 0.0}) {
        ini.WriteString("S", "v", FormatProfileFloat(v));
        EXPECT_EQ(ReadFloatAnySeparator(ini, "S", "v", 99), v);
    }
}

TEST_F(ReconsPrefsTest, RestoreDefaultMarksOnlyWhatDiffers)
{
    // Restore puts profile values into the controls. A value equal to what is shown, or out of
    // range (method 5, resolution 100), leaves its group unmarked. Only IACResolution 13, which
    // differs from the 11 shown, marks its group.
    profile->WriteString(kSection, "PhaseTruncateThreshold", "0.05");  // equal to the control
    profile->WriteInteger(kSection, "EffRangeMethod", 5);              // out of range
    profile->WriteInteger(kSection, "MinProcResolution", 100);         // out of range
    profile->WriteInteger(kSection, "IACResolution", 13);
    dlg->RestoreBtnClick();
    EXPECT_FALSE(dlg->GroupChanged(TReconsPrefsDlg::gTrunc));
    EXPECT_FALSE(dlg->GroupChanged(TReconsPrefsDlg::gAnalysis));
    EXPECT_FALSE(dlg->GroupChanged(TReconsPrefsDlg::gResolution));
    EXPECT_TRUE(dlg->GroupChanged(TReconsPrefsDlg::gIac));
    EXPECT_EQ(dlg->IACResNI->GetValue(), 13);
    EXPECT_EQ(dlg->EffRangeMethodGroup->checkedId(), 1);
    EXPECT_EQ(dlg->MinProcResNI->GetValue(), 256);
    EXPECT_TRUE(dlg->Modified());
}

TEST_F(ReconsPrefsTest, ResetToDefaultsAppliesTheProfile)
{
    // ResetToDefaults applies the profile straight to the engine. "0,15" is read even though the
    // separator is '.'. ShearMode 0 clears both the stretcher and the replicas sources. The
    // project is marked modified once, and the dialog is left unmodified.
    profile->WriteString(kSection, "EffRangeCutoffLevel", "0,15");
    profile->WriteInteger(kSection, "ShearMode", 0);
    profile->WriteString(kSection, "UserShearValue", "4.5e12");
    profile->WriteInteger(kSection, "DelayMode", 0);
    profile->WriteString(kSection, "UserDelayValue", "1.5e-12");
    dlg->ResetToDefaults();
    EXPECT_DOUBLE_EQ(fme_eff_range_cutoff, 0.15);
    EXPECT_EQ(fme_shear_from_stretcher, 0);
    EXPECT_EQ(fme_shear_from_replicas, 0);
    EXPECT_DOUBLE_EQ(fme_shear_manual, 4.5e12);
    EXPECT_EQ(fme_delay_from_ref, 0);
    EXPECT_DOUBLE_EQ(fme_delay_manual, 1.5e-12);
    EXPECT_EQ(modifiedMarks, 1);
    EXPECT_FALSE(dlg->Modified());
}

TEST_F(ReconsPrefsTest, UnitSwitchKeepsTheValue)
{
    // In manual mode the field shows THz, so typing 1 stores 1e12.
    dlg->ShearModeCombo->setCurrentIndex(0);
    emit dlg->ShearModeCombo->activated(0);
    type(dlg->ShearIntervalNI, "1");
    EXPECT_DOUBLE_EQ(dlg->ManualShear(), 1e12);
    // cm-1 shows the same 1e12 converted (about 33.356). Switching back to THz shows exactly 1
    // because it converts the stored 1e12, not the rounded text.
    dlg->cm1MI->trigger();
    EXPECT_EQ(dlg->ShearUnits(), 1);
    EXPECT_EQ(dlg->ShearIntervalNI->UnitsName(), "cm-1");
    EXPECT_NEAR(dlg->ShearIntervalNI->GetValue(), 33.3564095198152, 1e-5);
    EXPECT_DOUBLE_EQ(dlg->ManualShear(), 1e12);  // switching units never rounds the value itself
    dlg->THzMI->trigger();
    EXPECT_DOUBLE_EQ(dlg->ShearIntervalNI->GetValue(), 1);

    dlg->DelayModeCombo->setCurrentIndex(0);
    emit dlg->DelayModeCombo->activated(0);
    // The delay field starts in femtoseconds: 1500 fs shows as 1.5 in ps and is 1.5e-12 s.
    type(dlg->ExactDelayNI, "1500");
    dlg->psMI->trigger();
    EXPECT_EQ(dlg->ExactDelayNI->UnitsName(), "ps");
    EXPECT_DOUBLE_EQ(dlg->ExactDelayNI->GetValue(), 1.5);
    EXPECT_DOUBLE_EQ(dlg->ManualDelay(), 1.5e-12);
}

TEST_F(ReconsPrefsTest, ManualValuesChangeOnlyWhenEditedInManualMode)
{
    // The user's manual shear and delay.
    fme_set_shear_source(0, 0, 5e12, 0, 1200, 0.8, 0.663655, 0, 75);
    fme_set_delay_source(0, 0, 2e-12);
    dlg->EngineToControls();
    EXPECT_DOUBLE_EQ(dlg->ShearIntervalNI->GetValue(), 5);
    EXPECT_TRUE(dlg->ShearIntervalNI->isEnabled());

    // Computed values in use, shown in the other modes.
    shearOk = delayOk = true;
    fme_shear_interval = 3e12;
    fme_delay = 7e-13;
    dlg->ShearModeCombo->setCurrentIndex(1);
    emit dlg->ShearModeCombo->activated(1);
    dlg->DelayModeCombo->setCurrentIndex(1);
    emit dlg->DelayModeCombo->activated(1);
    dlg->UseAsDefaultCB->click();
    dlg->ApplyBtnClick();
    EXPECT_EQ(fme_shear_from_stretcher, 1);
    EXPECT_EQ(fme_delay_from_ref, 1);
    // The values in use never become the manual ones, not in the engine nor in the profile.
    EXPECT_DOUBLE_EQ(dlg->ManualShear(), 5e12);
    EXPECT_DOUBLE_EQ(dlg->ManualDelay(), 2e-12);
    EXPECT_DOUBLE_EQ(ReadFloatAnySeparator(*profile, kSection, "UserShearValue", 0), 5e12);
    EXPECT_DOUBLE_EQ(ReadFloatAnySeparator(*profile, kSection, "UserDelayValue", 0), 2e-12);

    // Back in manual mode the user's values return to the fields and to the engine.
    type(dlg->PhaseTruncThreshNI, "0.1");
    // Switching back to manual refills the field from the stored manual shear (5 THz), not from
    // the computed 3 THz shown a moment before.
    dlg->ShearModeCombo->setCurrentIndex(0);
    emit dlg->ShearModeCombo->activated(0);
    EXPECT_DOUBLE_EQ(dlg->ShearIntervalNI->GetValue(), 5);
    dlg->DelayModeCombo->setCurrentIndex(0);
    emit dlg->DelayModeCombo->activated(0);
    dlg->ApplyBtnClick();
    EXPECT_DOUBLE_EQ(fme_shear_manual, 5e12);
    EXPECT_DOUBLE_EQ(fme_delay_manual, 2e-12);
}

TEST_F(ReconsPrefsTest, ReplicasModeShowsTheMeasuredShear)
{
    // With these arguments the engine is in the mode the combo shows as index 2 (replicas). There
    // the field is read-only and shows the computed shear, and the stretcher button is hidden.
    fme_set_shear_source(1, 0, 0, 0, 1200, 0.8, 0.663655, 0, 75);
    shearOk = true;
    fme_shear_interval = 2.5e12;
    dlg->EngineToControls();
    EXPECT_EQ(dlg->ShearModeCombo->currentIndex(), 2);
    EXPECT_FALSE(dlg->ShearIntervalNI->isEnabled());
    EXPECT_DOUBLE_EQ(dlg->ShearIntervalNI->GetValue(), 2.5);
    EXPECT_TRUE(dlg->StretcherParamsBtn->isHidden());
    // When computing fails, the field falls back to 0 instead of keeping the earlier 2.5.
    shearOk = false;
    dlg->EngineToControls();
    EXPECT_EQ(dlg->ShearIntervalNI->GetValue(), 0);
}

TEST_F(ReconsPrefsTest, CancelRestoresTheControlsFromTheEngine)
{
    // Shown first so the test can check that Cancel and OK hide it.
    dlg->show();
    type(dlg->PhaseTruncThreshNI, "0.5");
    dlg->AssumeNoBiasCB->click();
    // Cancel discards both edits, reloads the controls from the engine and marks nothing; the
    // engine keeps 0.05.
    dlg->CancelBtnClick();
    EXPECT_DOUBLE_EQ(fme_get_trunc_level(), 0.05);
    EXPECT_DOUBLE_EQ(dlg->PhaseTruncThreshNI->GetValue(), 0.05);
    EXPECT_FALSE(dlg->AssumeNoBiasCB->isChecked());
    EXPECT_FALSE(dlg->Modified());
    EXPECT_EQ(modifiedMarks, 0);
    EXPECT_TRUE(dlg->isHidden());

    dlg->show();
    type(dlg->PhaseTruncThreshNI, "0.5");
    // OK applies the edit and hides the dialog.
    dlg->OKBtnClick();
    EXPECT_DOUBLE_EQ(fme_get_trunc_level(), 0.5);
    EXPECT_TRUE(dlg->isHidden());
}

TEST_F(ReconsPrefsTest, ValidationShowsThePageOfTheBadField)
{
    dlg->show();
    // The bad field is on another page: Validate switches to that page before asking, and mrNo
    // keeps the bad text.
    dlg->PageControl1->setCurrentWidget(dlg->AnalysisPage);
    dlg->IACResNI->setText("abc");
    dialogs.answers = {mrNo};  // keep the bad text
    EXPECT_FALSE(dlg->Validate());
    EXPECT_EQ(dlg->PageControl1->currentWidget(), dlg->PresentationPage);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(dialogs.shown[0].text.contains("Collinear IAC resolution:"));
    EXPECT_TRUE(dialogs.shown[0].text.contains("Invalid input format of a number"));

    // Leaving a page with a bad field is refused; Apply does nothing.
    dlg->PageControl1->setCurrentWidget(dlg->PresentationPage);
    dialogs.answers = {mrNo};
    // While a field holds bad text, leaving its page is refused after the box is answered No.
    dlg->PageControl1->setCurrentWidget(dlg->ProcessingPage);
    EXPECT_EQ(dlg->PageControl1->currentWidget(), dlg->PresentationPage);
    dialogs.answers = {mrNo};
    // Apply asks about the bad field again; answered No, it applies nothing, not even the valid
    // 0.4.
    type(dlg->PhaseTruncThreshNI, "0.4");
    dlg->ApplyBtnClick();
    EXPECT_DOUBLE_EQ(fme_get_trunc_level(), 0.05);

    // Reverting makes it valid again.
    dialogs.answers = {mrYes};
    EXPECT_TRUE(dlg->Validate());
    EXPECT_EQ(dlg->IACResNI->GetValue(), 11);
}

// A manual shear of 0 would stop the reconstruction at its processing range without naming the
// shear: Apply and OK tell it at the field, in the unit shown, and take nothing until the shear is
// set. A shear other than 0, of either sign, is taken.
TEST_F(ReconsPrefsTest, AManualShearOf0IsToldAtItsField)
{
    // Each case sets the unit, then maybe types. Apply must show one error naming the shown unit,
    // switch to the Advanced page, and leave the engine and recompute count untouched. OK then
    // keeps the dialog open. "-0" is refused too, since only the absolute value is checked.
    dlg->show();
    dlg->PageControl1->setCurrentWidget(dlg->AnalysisPage);
    dlg->ShearModeCombo->setCurrentIndex(0);
    emit dlg->ShearModeCombo->activated(0);
    ASSERT_EQ(dlg->ShearIntervalNI->GetValue(), 0);  // the engine's manual shear, never set
    const struct {
        const char* typed;  // null: the field as the mode switch left it
        int unit;
        const char* told;
    } cases[] = {
        {nullptr, 0, "Shear interval:\nThe absolute value must be greater than 0 THz."},
        {"0", 0, "Shear interval:\nThe absolute value must be greater than 0 THz."},
        {"-0", 1, "Shear interval:\nThe absolute value must be greater than 0 cm-1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        (c.unit ? dlg->cm1MI : dlg->THzMI)->trigger();
        if (c.typed) type(dlg->ShearIntervalNI, c.typed);
        dialogs.shown.clear();
        dlg->ApplyBtnClick();
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text, c.told);
        EXPECT_EQ(dialogs.shown[0].type, MsgType::Error);
        EXPECT_EQ(dlg->PageControl1->currentWidget(), dlg->AdvancedPage);
        EXPECT_EQ(fme_shear_from_stretcher, 1);  // nothing applied
        EXPECT_EQ(recomputes, 0);
        dlg->OKBtnClick();
        EXPECT_TRUE(dlg->isVisible());
    }
    dlg->THzMI->trigger();
    // Both signs are taken: -2 THz becomes atof("-2") × 1e12 = -2e12 and switches the engine to
    // manual.
    for (const char* typed : {"-2", "2"}) {
        dialogs.shown.clear();
        type(dlg->ShearIntervalNI, typed);
        dlg->ApplyBtnClick();
        EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
        EXPECT_EQ(fme_shear_from_stretcher, 0);
        EXPECT_DOUBLE_EQ(fme_shear_manual, std::atof(typed) * 1e12);
    }
    dlg->hide();
}

// The preferences stay on top. A box that one of their actions brings up belongs to them, wherever
// in the program it is raised and whichever window the window system has active at that moment (the
// main window, or none while the focus comes back after a box closed): it opens in front of them,
// never behind them where nothing could answer it.
TEST_F(ReconsPrefsTest, BoxesTheirActionsBringUpBelongToThemWhicheverWindowIsActive)
{
    QWidget mainWindow;
    TReconsPrefsDlg::Hooks h;
    h.ComputeShear = [] { return false; };
    h.ComputeDelay = [] { return false; };
    // As the main window does on an empty project.
    h.Recompute = [&] { ShowError("Undefined main spectrum.", &mainWindow); };
    dlg->SetHooks(h);
    mainWindow.show();
    dlg->show();
    // The main window is made active and events are processed until the window system agrees. This
    // way each box is raised while a window other than the preferences is active.
    mainWindow.activateWindow();
    ASSERT_TRUE(waiting::Until([&] { return QApplication::activeWindow() == &mainWindow; },
                               [] { QApplication::processEvents(QEventLoop::AllEvents, 20); }));
    const struct {
        const char* what;
        std::function<void()> act;
        const char* told;
    } cases[] = {
        {"Apply", [&] { type(dlg->PhaseTruncThreshNI, "0.3"); dlg->ApplyBtnClick(); }, "Undefined main spectrum."},
        // Answered No: the text stays for mending and nothing is applied.
        {"a field Apply checks", [&] { type(dlg->IACResNI, "abc"); dlg->ApplyBtnClick(); },
         "Collinear IAC resolution:\nInvalid input format of a number.\nRevert to previous value?"},
        {"OK", [&] { type(dlg->IACResNI, "12"); dlg->OKBtnClick(); }, "Undefined main spectrum."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dlg->show();
        dialogs.shown.clear();
        // Answered No: in the second case this keeps the bad text for mending and leaves the
        // engine untouched.
        dialogs.answers = {mrNo};
        c.act();
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text, c.told);
        // Whatever parent the caller named, a box raised during the dialog's actions gets the
        // dialog as its parent, and no modal box is left open.
        EXPECT_EQ(dialogs.shown[0].parent, dlg.get());
        ASSERT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    // Outside its actions a box goes where it did: to the active window.
    dialogs.shown.clear();
    // Raised outside any of the dialog's actions, the same call goes to whichever window is
    // active.
    ShowError("Undefined main spectrum.", &mainWindow);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].parent, QApplication::activeWindow());
    dlg->hide();
}

TEST_F(ReconsPrefsTest, AdvancedPageOnlyInEngineeringMode)
{
    // Leaving engineering mode removes the Advanced page; entering it puts the page back as the
    // fourth tab, index 3.
    dlg->SetEngineeringMode(false);
    EXPECT_EQ(dlg->PageControl1->indexOf(dlg->AdvancedPage), -1);
    EXPECT_EQ(dlg->PageControl1->count(), 3);
    dlg->SetEngineeringMode(true);
    EXPECT_EQ(dlg->PageControl1->indexOf(dlg->AdvancedPage), 3);
}

TEST_F(ReconsPrefsTest, StretcherValuesGoWithTheShear)
{
    // Stretcher values are applied and saved together with the shear: type 1 and slab length 50
    // reach both the engine and the profile.
    TStretcherParamsDlg* s = dlg->StretcherDialog();
    s->SetStretcherType(1);
    s->SlabLengthNI->SetValue(50);
    dlg->UseAsDefaultCB->click();
    dlg->ApplyBtnClick();
    EXPECT_EQ(fme_stretcher_type, 1);
    EXPECT_DOUBLE_EQ(fme_slab_length, 50);
    EXPECT_EQ(profile->ReadInteger(kSection, "StretcherType", -1), 1);
    EXPECT_DOUBLE_EQ(ReadFloatAnySeparator(*profile, kSection, "SlabStretcherLength", 0), 50);
}

// The program's stretcher dialog belongs to the main window, but the preferences, which stay on
// top, open it: it must come up in front of them, not hidden behind them.
TEST_F(ReconsPrefsTest, StretcherDialogOpensInFrontOfThePreferences)
{
    QWidget mainWindow;
    // Owned by the main window, which deletes it; the preferences only borrow it for the time it
    // is open.
    auto* stretcher = new TStretcherParamsDlg(&mainWindow);
    dlg->SetStretcherDialog(stretcher);
    ASSERT_TRUE(dlg->windowFlags() & Qt::WindowStaysOnTopHint);
    dlg->show();
    bool seen = false;
    // The callback runs while the stretcher dialog is up as the modal widget. It checks the
    // borrowed parent and flags there, then closes the dialog with accept; seen proves it ran
    // before the click returned.
    const NextTurn whenShown([&] {
        seen = true;
        EXPECT_EQ(QApplication::activeModalWidget(), stretcher);
        EXPECT_EQ(stretcher->parentWidget(), dlg.get());
        EXPECT_TRUE(stretcher->windowFlags() & Qt::WindowStaysOnTopHint);
        ASSERT_NE(stretcher->windowHandle(), nullptr);
        EXPECT_EQ(stretcher->windowHandle()->transientParent(), dlg->windowHandle());
        stretcher->SetStretcherType(1);
        stretcher->accept();
    });
    dlg->StretcherParamsBtnClick();
    EXPECT_TRUE(seen);
    // Afterwards it is the main window's again, with its own flags, and its values count.
    EXPECT_EQ(stretcher->parentWidget(), &mainWindow);
    EXPECT_FALSE(stretcher->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(dlg->ApplyBtn->isEnabled());
    dlg->hide();
}

} // namespace
