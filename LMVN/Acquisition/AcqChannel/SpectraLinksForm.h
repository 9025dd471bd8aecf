#pragma once
// The "SpectraLinks" window over the spectra links.
#include <QDialog>

class QCheckBox;
class QPushButton;
class QTableWidget;
class TSpectraLinks;

class TSpectraLinksForm : public QDialog {
    Q_OBJECT
public:
    // The links are not owned; they must outlive the window.
    explicit TSpectraLinksForm(TSpectraLinks* links, QWidget* parent = nullptr);

    QTableWidget* StringGrid1 = nullptr;
    QPushButton* ConnectBtn = nullptr;
    QPushButton* DisconnectBtn = nullptr;
    QPushButton* CloseBtn = nullptr;
    QCheckBox* AutoUpdateCB = nullptr;

    void ConnectBtnClick();
    void DisconnectBtnClick();
    // Shows only the rows the current reconstruction settings use.
    void FormShow();
    // Rewrites the rows and the check box from the links.
    void Sync();

protected:
    void showEvent(QShowEvent* event) override;

private:
    TSpectraLinks* links_;
};
