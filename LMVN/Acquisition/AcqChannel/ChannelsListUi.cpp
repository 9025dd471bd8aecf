/*
 * Connects a TChannelsList to Qt widgets. TChannelsListUi owns a TChannelsDlg and a 100 ms QTimer,
 * and installs OnTimerChanged and PickChannels on the list so that the list's setTimer starts or
 * stops the timer and both pickers run the dialog. Each timeout calls the list's timer tick. The
 * destructor removes both callbacks, because they capture this object.
 */
#include "ChannelsListUi.h"

#include "ChannelsList.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TChannelsDlg::TChannelsDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName("ChannelsList");
    setWindowTitle("Channels");
    // Only the title and the min/max buttons are shown, so the dialog closes through OK, Cancel or
    // a double-click.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint);
    setMinimumSize(177, 165);
    ListBox1 = new QListWidget(this);
    OKBtn = new QPushButton("OK", this);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ListBox1, 1);
    layout->addLayout(buttons);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // A double-click accepts with whatever rows are selected at that moment.
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, [this] { ListBox1DblClick(); });
}

void TChannelsDlg::ListBox1DblClick()
{
    accept();
}

std::vector<int> TChannelsDlg::Execute(const std::string& caption, const std::vector<std::string>& items,
                                       bool multiple, int selected)
{
    setWindowTitle(QString::fromStdString(caption));
    ListBox1->clear();
    for (const std::string& t : items) ListBox1->addItem(QString::fromStdString(t));
    ListBox1->setSelectionMode(multiple ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    // A selected value outside the list, such as -1, leaves no row preselected.
    if (selected >= 0 && selected < ListBox1->count()) ListBox1->setCurrentRow(selected);
    std::vector<int> rows;
    // Cancel or closing the dialog answers no rows.
    if (exec() != QDialog::Accepted) return rows;
    for (int i = 0; i < ListBox1->count(); ++i)
        if (ListBox1->item(i)->isSelected()) rows.push_back(i);
    return rows;
}

TChannelsListUi::TChannelsListUi(TChannelsList* list, QWidget* dialogParent)
    : list_(list), dialog_(new TChannelsDlg(dialogParent))
{
    AcquisitionTimer.setInterval(100);
    connect(&AcquisitionTimer, &QTimer::timeout, this, [this] { list_->AcquisitionTimerTimer(); });
    list_->OnTimerChanged = [this](bool on) {
        if (on)
            AcquisitionTimer.start();
        else
            AcquisitionTimer.stop();
    };
    list_->PickChannels = [this](const std::string& caption, const std::vector<std::string>& items, bool multiple,
                                 int selected) {
        // If the parent already deleted the dialog, the QPointer is null and nothing is chosen.
        return dialog_ ? dialog_->Execute(caption, items, multiple, selected) : std::vector<int>{};
    };
    // A list that was already running switched its timer on before OnTimerChanged existed, so the
    // timer is started here.
    if (list_->IsRunning()) AcquisitionTimer.start();
}

TChannelsListUi::~TChannelsListUi()
{
    list_->OnTimerChanged = nullptr;
    list_->PickChannels = nullptr;
    // Deletes the dialog only if it still exists; the QPointer is null if the parent deleted it,
    // and deleting null does nothing.
    delete dialog_.data();
}
