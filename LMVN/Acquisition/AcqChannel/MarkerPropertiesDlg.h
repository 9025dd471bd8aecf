#pragma once
// The dialog that edits one calibration marker.
#include <QDialog>

class KNumInput;
class QActionGroup;
class QAction;
class QCheckBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
struct VyrSpecMarker;

class TMarkerPropertiesDlg : public QDialog {
    Q_OBJECT
public:
    explicit TMarkerPropertiesDlg(QWidget* parent = nullptr);

    // Edits the marker modally, in front of and centred over `opener` (the channel window the
    // marker belongs to) when given; false (marker unchanged) for a null marker, maxPosition <= 0,
    // or anything but OK.
    bool Execute(VyrSpecMarker* marker, int maxPosition, QWidget* opener = nullptr);
    // The checked unit: 0 THz, 1 cm-1, 2 nm, 3 micrometre.
    int GetUnits() const;
    // Shows the value in another unit; nothing when it cannot be converted.
    void SetUnits(int units);
    // OK: closes only when the value and then the position field accept their text.
    void OKBtnClick();

    QLineEdit* NameEdit = nullptr;
    KNumInput* ValueEdit = nullptr;
    QToolButton* UnitsBtn = nullptr;
    QMenu* UnitsMenu = nullptr;
    QAction* UnitItems[4] = {};
    KNumInput* PosEdit = nullptr;
    QCheckBox* VisibleCB = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

private:
    // Checks the unit's item and shows its name, leaving the value as it is.
    void showUnits(int units);

    QActionGroup* unitGroup_ = nullptr;
    int shownUnits_ = 2;  // the unit the value field shows
};

// The program's one marker dialog, made at start-up.
extern TMarkerPropertiesDlg* MarkerPropertiesDlg;
