#pragma once
#include <QDialog>

class KNumInput;
class QCheckBox;
class QLabel;
class QPushButton;

// The scale of one chart axis, copied by value.
struct TAxisParams {
    double minimum = 0;
    double maximum = 0;
    double increment = 0;  // distance between axis labels; 0 = automatic spacing
    bool automatic = true; // the axis scales itself to the data
};

// Edits the scale of one chart axis. Created once at start-up; each caller sets the caption.
class TAxisParamsDlg : public QDialog {
    Q_OBJECT
public:
    explicit TAxisParamsDlg(QWidget* parent = nullptr);

    KNumInput* MaxValueNI = nullptr;
    KNumInput* MinValueNI = nullptr;
    KNumInput* IncrementNI = nullptr;
    QCheckBox* AutoCbx = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    // Any change of a field makes the axis manual.
    void MaxValueNIChange();

    // OK on a manual axis checks the three fields in order; the first invalid one gets the focus
    // and the dialog stays open. An automatic axis takes nothing from them; any other way of
    // closing is allowed.
    bool FormCloseQuery(int result);
    void done(int result) override;
};

extern TAxisParamsDlg* AxisParamsDlg;

// Lets the user edit an axis scale in the dialog titled `title`. OK: automatic gives an automatic
// axis with increment 0 (minimum and maximum kept); manual takes minimum, maximum and increment as
// entered (not reordered). Returns true on OK; on Cancel `params` is unchanged.
// Uses AxisParamsDlg (a dialog of its own when that does not exist).
bool UserSelectAxisParams(TAxisParams& params, const QString& title);

// The same for a chart axis: any axis type for which the chart layer provides
//   void GetAxisParams(Axis* axis, TAxisParams& params);
//   void SetAxisParams(Axis* axis, const TAxisParams& params);
// (automatic: automatic range and the record's increment; manual: the range in one call and the
// increment). A null axis gives false.
template <class Axis>
bool UserSelectAxisParams(Axis* axis, const QString& title)
{
    if (!axis) return false;
    TAxisParams params;
    GetAxisParams(axis, params);
    if (!UserSelectAxisParams(params, title)) return false;
    SetAxisParams(axis, params);
    return true;
}
