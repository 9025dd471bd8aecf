#include "AcqChannelWnd.h"

#include <QLabel>
#include <QStatusBar>

TAcqChannelWnd::TAcqChannelWnd(KAcquisitionModule* module, int channel, const std::string& sourceName,
                               ChannelSourceKind kind)
{
    setObjectName("AcqChannelWnd");
    statusPanel0_ = new QLabel(this);
    statusPanel1_ = new QLabel(this);
    statusBar()->addWidget(statusPanel0_);
    statusBar()->addWidget(statusPanel1_, 1);
    // The data registers with the channels list as it is made: the window is complete by then.
    data_ = std::make_unique<TAcqChannel>(module, channel, sourceName, kind);
    data_->SetView(this);
    setWindowTitle(QString::fromStdString(data_->GetTitle(true)));
}

TAcqChannelWnd::~TAcqChannelWnd()
{
    // Unregisters from the channels list (and so from the links) before the window goes.
    data_.reset();
}

void TAcqChannelWnd::PlotSpectrum() {}

QString TAcqChannelWnd::StatusText() const
{
    return statusPanel1_->text();
}

void TAcqChannelWnd::Redraw()
{
    if (isVisible()) PlotSpectrum();
}

void TAcqChannelWnd::ShowChannel()
{
    show();
    raise();
    Redraw();
}

void TAcqChannelWnd::TitleChanged(const std::string& title)
{
    setWindowTitle(QString::fromStdString(title));
}

void TAcqChannelWnd::StatusTextChanged(const std::string& text)
{
    statusPanel1_->setText(QString::fromStdString(text));
}

KChannelFactory ChannelWindowFactory()
{
    return [](KAcquisitionModule* module, int index, const std::string& sourceName,
              ChannelSourceKind kind) -> std::unique_ptr<KAcqChannel> {
        return std::make_unique<TAcqChannelWnd>(module, index, sourceName, kind);
    };
}
