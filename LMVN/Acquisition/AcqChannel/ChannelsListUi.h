#pragma once
// The widgets of the channels list: the "Channels" dialog behind both pickers, and the 100 ms
// acquisition timer that drives the loop.
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <string>
#include <vector>

class QListWidget;
class QPushButton;
class TChannelsList;

class TChannelsDlg : public QDialog {
    Q_OBJECT
public:
    explicit TChannelsDlg(QWidget* parent = nullptr);

    // Shows the items modally; the rows chosen with OK (or a double-click), else none.
    std::vector<int> Execute(const std::string& caption, const std::vector<std::string>& items, bool multiple,
                             int selected);
    void ListBox1DblClick();

    QListWidget* ListBox1 = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
};

// Attaches the dialog and the timer to a channels list (not owned; it must outlive this object).
class TChannelsListUi : public QObject {
    Q_OBJECT
public:
    TChannelsListUi(TChannelsList* list, QWidget* dialogParent = nullptr);
    ~TChannelsListUi() override;

    QTimer AcquisitionTimer;
    TChannelsDlg* Dialog() const { return dialog_.data(); }

private:
    TChannelsList* list_;
    QPointer<TChannelsDlg> dialog_;
};
