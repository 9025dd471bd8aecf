#pragma once
// The window of one acquisition channel. It owns the channel's data (TAcqChannel) and is what the
// module keeps for the channel.
#include "AcqChannel.h"

#include <QMainWindow>

#include <memory>

class QLabel;

class TAcqChannelWnd : public QMainWindow, public KAcqChannel, private TAcqChannelView {
    Q_OBJECT
public:
    TAcqChannelWnd(KAcquisitionModule* module, int channel, const std::string& sourceName, ChannelSourceKind kind);
    ~TAcqChannelWnd() override;

    TAcqChannel& Data() { return *data_; }
    const TAcqChannel& Data() const { return *data_; }

    void LoadProfile(TIniFile* profile) override { data_->LoadProfile(profile); }
    void SaveProfile(TIniFile* profile) override { data_->SaveProfile(profile); }
    void DiscardProfile(TIniFile* profile) override { data_->DiscardProfile(profile); }
    void Refresh(bool fetchData) override { data_->Refresh(fetchData); }
    void StartAccumulation() override { data_->StartAccumulation(); }
    int AccumulationsLeft() const override { return data_->AccumulationsLeft(); }

    // Draws the spectrum, also while the window is hidden.
    void PlotSpectrum() override;
    // The text of the status bar's second panel.
    QString StatusText() const;

private:
    void Redraw() override;
    void ShowChannel() override;
    void TitleChanged(const std::string& title) override;
    void StatusTextChanged(const std::string& text) override;

    std::unique_ptr<TAcqChannel> data_;
    QLabel* statusPanel0_ = nullptr;
    QLabel* statusPanel1_ = nullptr;
};

// The factory the program installs (KAcquisitionModule::SetChannelFactory) so that every module's
// channels get windows.
KChannelFactory ChannelWindowFactory();
