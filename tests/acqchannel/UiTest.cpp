// The widgets over the channel data, the channels list and the links, offscreen.
#include <QLabel>

#include "AcqChannelWnd.h"
#include "ChannelFixture.h"
#include "ChannelsList.h"
#include "ChannelsListUi.h"
#include "DriversList.h"
#include "HostFixture.h"
#include "IniFile.h"
#include "MarkerPropertiesDlg.h"
#include "KNumInput.h"
#include "SpectraLinks.h"
#include "SpectraLinksForm.h"
#include "Waiting.h"
#include "fme.h"

#include <QApplication>
#include <QLabel>
#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

namespace {

// Runs `act` on the dialog once it is open.
void WhenOpen(TChannelsDlg* dlg, std::function<void(TChannelsDlg*)> act)
{
    // The zero-delay timer runs the action on the first pass of the event loop, which is the modal
    // dialog's own loop once it is open, so it must be armed before the blocking call that opens
    // the dialog. The visibility check skips the action if the timer fires while the dialog is
    // closed, and using dlg as the context drops the timer if the dialog is destroyed first.
    QTimer::singleShot(0, dlg, [dlg, act] {
        if (dlg->isVisible()) act(dlg);
    });
}

// Each test gets a fresh module, channel list and list UI. The globals ChannelsList and
// SpectraLinks point into the fixture or into the test's locals, so the destructor clears them
// before those objects go away.
class UiTest : public ::testing::Test {
protected:
    // ui takes &channels here, which works only because channels is declared before ui and so is
    // built first; swapping the two members would hand the UI an unconstructed list.
    UiTest() : ui(&channels)
    {
        ChannelsList = &channels;
        module.Enabled = true;  // a driver ticked in the drivers list
    }
    ~UiTest() override
    {
        SpectraLinks = nullptr;
        ChannelsList = nullptr;
    }
    // Every window is built by the same factory with this module, the name "Sim" and skDevice, so
    // window(3) gets the title "Device:Sim<3>" and registers its channel in channels.
    std::unique_ptr<KAcqChannel> window(int index)
    {
        return ChannelWindowFactory()(&module, index, "Sim", skDevice);
    }
    // Scripted replies for message boxes and queries; tests push into answers and queryAnswers and
    // read back what was shown.
    ScriptedDialogs dialogs;
    QueueModule module;
    TChannelsList channels;
    TChannelsListUi ui;
};

} // namespace

TEST_F(UiTest, ChannelWindowOwnsItsChannelAndShowsItsTitleAndStatus)
{
    std::unique_ptr<KAcqChannel> k = window(3);
    auto* w = dynamic_cast<TAcqChannelWnd*>(k.get());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->objectName(), "AcqChannelWnd");
    EXPECT_EQ(w->windowTitle(), "Device:Sim<3>");
    ASSERT_EQ(channels.Count(), 1);
    EXPECT_EQ(channels.Channel(0), &w->Data());

    // One entry is queued in the module before accumulation starts, so a single Refresh has data
    // to deliver: accumulations left go from 1 to 0, NewData is set and the status reads "Ready".
    module.queue.push_back({1, 3, 1});
    w->StartAccumulation();
    EXPECT_EQ(w->AccumulationsLeft(), 1);
    w->Refresh(true);
    EXPECT_EQ(w->StatusText(), "Ready");
    EXPECT_TRUE(w->Data().NewData);
    EXPECT_EQ(w->AccumulationsLeft(), 0);

    // Once UpdateTitle runs, the alias replaces the device title as the window title.
    w->Data().Alias = "Probe";
    w->Data().UpdateTitle();
    EXPECT_EQ(w->windowTitle(), "Probe");

    // The global must point at the links, so that destroying the window can drop its link: after
    // the reset, link 2 gives nullptr and the list is empty.
    TSpectraLinks links(nullptr, &channels, nullptr);
    SpectraLinks = &links;
    links.Link(2, &w->Data());
    k.reset();
    EXPECT_EQ(channels.Count(), 0);
    EXPECT_EQ(links.LinkedChannel(2), nullptr);
}

TEST_F(UiTest, ChannelsDialogPicksOneOrShowsSeveral)
{
    // Three windows give three rows in the dialog's list, in index order.
    auto a = window(0), b = window(1), c = window(2);
    TChannelsDlg* dlg = ui.Dialog();
    WhenOpen(dlg, [](TChannelsDlg* d) {
        EXPECT_EQ(d->windowTitle(), "Connect Signal to...");
        EXPECT_EQ(d->ListBox1->count(), 3);
        EXPECT_EQ(d->ListBox1->selectionMode(), QAbstractItemView::SingleSelection);
        d->ListBox1->setCurrentRow(2);
        d->OKBtn->click();
    });
    // SelectChannel blocks in the single-selection dialog; row 2 with OK returns the data of c,
    // the third window.
    EXPECT_EQ(channels.SelectChannel("Connect Signal to..."), &dynamic_cast<TAcqChannelWnd*>(c.get())->Data());

    WhenOpen(dlg, [](TChannelsDlg* d) {
        d->ListBox1->setCurrentRow(1);
        d->CancelBtn->click();
    });
    // Cancel returns nullptr even though a row was current.
    EXPECT_EQ(channels.SelectChannel("x"), nullptr);

    WhenOpen(dlg, [](TChannelsDlg* d) {
        EXPECT_EQ(d->windowTitle(), "View channel(s)");
        EXPECT_EQ(d->ListBox1->selectionMode(), QAbstractItemView::ExtendedSelection);
        d->ListBox1->clearSelection();
        d->ListBox1->item(0)->setSelected(true);
        d->ListBox1->item(2)->setSelected(true);
        d->ListBox1DblClick();
    });
    // ShowChannels opens the same dialog with extended selection; a double click with rows 0 and 2
    // selected shows windows a and c, while b stays hidden.
    channels.ShowChannels();
    EXPECT_TRUE(dynamic_cast<QWidget*>(a.get())->isVisible());
    EXPECT_FALSE(dynamic_cast<QWidget*>(b.get())->isVisible());
    EXPECT_TRUE(dynamic_cast<QWidget*>(c.get())->isVisible());
}

TEST_F(UiTest, LinksWindowShowsTheRowsTheSettingsUseAndEditsTheLinks)
{
    auto a = window(0);
    TSpectraLinks links(nullptr, &channels, nullptr);
    SpectraLinks = &links;
    links.Link(5, &dynamic_cast<TAcqChannelWnd*>(a.get())->Data());
    // Grid row r shows link r+1: link 5 appears in row 4, and rows without a link read "None".
    TSpectraLinksForm form(&links);
    EXPECT_EQ(form.StringGrid1->item(0, 0)->text(), "Main");
    EXPECT_EQ(form.StringGrid1->item(4, 1)->text(), "Device:Sim<0>");
    EXPECT_EQ(form.StringGrid1->item(0, 1)->text(), "None");

    // These settings decide which rows FormShow keeps: rows 0 and 4 stay visible and rows 1 to 3
    // are hidden.
    fme_init();
    fme_set_shear_source(0, 1, 0, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
    fme_set_delay_source(0, 0, 0);
    fme_set_use_reference(0);
    form.FormShow();
    const bool hidden[] = {false, true, true, true, false};
    for (int r = 0; r < 5; ++r) EXPECT_EQ(form.StringGrid1->isRowHidden(r), hidden[r]) << r;
    fme_done();

    // Ticking the box is mirrored into links.AutoUpdate.
    form.AutoUpdateCB->setChecked(true);
    EXPECT_TRUE(links.AutoUpdate);

    // Connecting row 3 opens the channel dialog titled "Connect Reference to..."; picking row 0
    // links a's channel, fills the cell and sets ConnectPending.
    form.StringGrid1->setCurrentCell(3, 0);
    WhenOpen(ui.Dialog(), [](TChannelsDlg* d) {
        EXPECT_EQ(d->windowTitle(), "Connect Reference to...");
        d->ListBox1->setCurrentRow(0);
        d->OKBtn->click();
    });
    form.ConnectBtn->click();
    EXPECT_EQ(form.StringGrid1->item(3, 1)->text(), "Device:Sim<0>");
    EXPECT_TRUE(links.ConnectPending);
    // Disconnecting row 4 clears link 5 and shows "None" again.
    form.StringGrid1->setCurrentCell(4, 0);
    form.DisconnectBtn->click();
    EXPECT_EQ(form.StringGrid1->item(4, 1)->text(), "None");
    EXPECT_EQ(links.LinkedChannel(5), nullptr);
}

// Every change made in the links window is in the profile on disk at once, as a second reader of
// the file finds it (the next start of a program that was killed): a row connected, "Auto
// update" ticked, a row disconnected, a linked channel given an alias.
TEST_F(UiTest, TheLinksWindowPutsEveryChangeOnDiskAtOnce)
{
    // The profile lives in a temporary directory that is removed when the test ends.
    QTemporaryDir dir;
    const std::string path = dir.filePath("morva.ini").toStdString();
    TIniFile profile(path);
    auto a = window(0), b = window(1);
    TSpectraLinks links(&profile, &channels, nullptr);
    SpectraLinks = &links;
    TSpectraLinksForm form(&links);
    auto onDisk = [&](const char* key) { return TIniFile(path).ReadString("SpectraLinks.Classic", key, "<none>"); };
    // Selects grid row `row`, arms the dialog to pick list row `channel` with OK, then presses
    // Connect.
    auto connect = [&](int row, int channel) {
        form.StringGrid1->setCurrentCell(row, 0);
        WhenOpen(ui.Dialog(), [channel](TChannelsDlg* d) {
            d->ListBox1->setCurrentRow(channel);
            d->OKBtn->click();
        });
        form.ConnectBtn->click();
    };

    // Row 0 is stored under "Main"; channel 0 is window a, stored by its title "Device:Sim<0>".
    connect(0, 0);
    EXPECT_EQ(onDisk("Main"), "Device:Sim<0>");
    connect(4, 1);
    EXPECT_EQ(onDisk("Signal"), "Device:Sim<1>");
    EXPECT_EQ(onDisk("AutoUpdate"), "<none>");  // not changed: not written
    // A click toggles the box from unchecked to checked and writes "1"; the click at the end
    // unticks it and writes "0".
    form.AutoUpdateCB->click();
    EXPECT_EQ(onDisk("AutoUpdate"), "1");
    form.StringGrid1->setCurrentCell(0, 0);
    form.DisconnectBtn->click();
    EXPECT_EQ(onDisk("Main"), "None");

    // UpdateActions must run before the alias action is checked for being enabled; triggering it
    // consumes the queued "Probe" answer.
    auto* signal = dynamic_cast<TAcqChannelWnd*>(b.get());
    dialogs.queryAnswers.push_back(QString("Probe"));
    signal->UpdateActions();
    ASSERT_TRUE(signal->Action("AliasAction")->isEnabled());
    signal->Action("AliasAction")->trigger();
    // The key of the linked row now holds the alias rather than the device title.
    EXPECT_EQ(onDisk("Signal"), "Probe");

    // A start on the file as it is now has the links and "Auto update".
    TIniFile again(path);
    // The restored links find no channel for link 1 because row 0 was disconnected, and they
    // resolve the stored "Probe" to b's channel for link 5.
    TSpectraLinks restored(&again, &channels, nullptr);
    EXPECT_EQ(restored.LinkedChannel(1), nullptr);
    EXPECT_EQ(restored.LinkedChannel(5), &signal->Data());
    EXPECT_TRUE(restored.AutoUpdate);
    form.AutoUpdateCB->click();
    EXPECT_EQ(onDisk("AutoUpdate"), "0");
}

namespace {

// TearDown releases the drivers list, which was built on the base fixture's profile, before
// HostTest::TearDown runs, and clears the global channel list.
class TimerTest : public HostTest {
protected:
    void TearDown() override
    {
        drivers.reset();
        ChannelsList = nullptr;
        HostTest::TearDown();
    }
    TChannelsList channels;
    std::unique_ptr<TDriversList> drivers;
};

} // namespace

TEST_F(TimerTest, TheAcquisitionTimerDrivesTheLoopEveryHundredMilliseconds)
{
    ChannelsList = &channels;
    // The factory makes the channels that appear when the driver is loaded into channel windows.
    KAcquisitionModule::SetChannelFactory(ChannelWindowFactory());
    drivers = std::make_unique<TDriversList>(profile.get());
    channels.SetDriversList(drivers.get());
    TChannelsListUi ui(&channels);
    EXPECT_EQ(ui.AcquisitionTimer.interval(), 100);
    TestPluginControl* c = plugin("tp.so");
    ASSERT_TRUE(drivers->LoadDriver(pathOf(c), true));
    ASSERT_EQ(channels.Count(), 2);
    // Two accumulations on channel 0 mean two cycles; the two start calls on the plugin match
    // them.
    channels.Channel(0)->NAccumulations = 2;
    ASSERT_TRUE(channels.Start(false, true));
    EXPECT_TRUE(ui.AcquisitionTimer.isActive());
    // The timer's own ticks end the two cycles.
    EXPECT_TRUE(waiting::Until([this] { return !channels.IsRunning(); },
                               [] { QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20); }));
    EXPECT_FALSE(ui.AcquisitionTimer.isActive());
    EXPECT_EQ(c->startCalls.load(), 2);
    EXPECT_TRUE(channels.Channel(0)->NewData);
}

namespace {

// Runs `act` on the marker dialog once it is open.
void WhenMarkerOpen(TMarkerPropertiesDlg* dlg, std::function<void(TMarkerPropertiesDlg*)> act)
{
    // Does the same as WhenOpen, for the marker dialog.
    QTimer::singleShot(0, dlg, [dlg, act] {
        if (dlg->isVisible()) act(dlg);
    });
}

} // namespace

// The dialog opens on unit 2, "nm", showing 600.
TEST(MarkerDialog, UnitSwitchConvertsTheShownValueAndRefusesWhatCannotBe)
{
    TMarkerPropertiesDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), "Marker Properties");
    EXPECT_EQ(dlg.GetUnits(), 2);
    EXPECT_EQ(dlg.ValueEdit->GetValue(), 600);
    EXPECT_EQ(dlg.ValueEdit->UnitsName(), "nm");
    dlg.UnitItems[0]->trigger();
    EXPECT_EQ(dlg.GetUnits(), 0);
    EXPECT_EQ(dlg.ValueEdit->UnitsName(), "THz");
    // The switch to THz shows c/λ: 299792458 / 600e-9 ≈ 4.99654e14 Hz, times 1e-12 ≈ 499.654 THz.
    EXPECT_NEAR(dlg.ValueEdit->GetValue(), 299792458 / 600e-9 * 1e-12, 1e-6);
    dlg.SetUnits(3);
    EXPECT_EQ(dlg.ValueEdit->UnitsName(), QString::fromUtf8("\u00b5"));
    EXPECT_NEAR(dlg.ValueEdit->GetValue(), 0.6, 1e-12);
    dlg.SetUnits(2);
    EXPECT_NEAR(dlg.ValueEdit->GetValue(), 600, 1e-9);

    // A value whose frequency would leave the representable range stays in its unit.
    dlg.ValueEdit->SetValue(1e-90);
    // The switch is refused: the unit, its name and the value all stay as they were.
    dlg.UnitItems[0]->trigger();
    EXPECT_EQ(dlg.GetUnits(), 2);
    EXPECT_EQ(dlg.ValueEdit->UnitsName(), "nm");
    EXPECT_EQ(dlg.ValueEdit->GetValue(), 1e-90);
}

TEST(MarkerDialog, ExecuteEditsTheMarkerOnlyOnOk)
{
    ScriptedDialogs dialogs;
    TMarkerPropertiesDlg dlg;
    VyrSpecMarker m;
    m.Name = "Hg";
    m.Position = 300;
    m.Value = 435.8;
    m.Units = 2;
    m.Visible = true;
    // Execute returns false for a null marker or a maximum position of 0.
    EXPECT_FALSE(dlg.Execute(nullptr, 100));
    EXPECT_FALSE(dlg.Execute(&m, 0));

    // Cancel leaves the marker untouched, even though the name and unit were changed in the
    // dialog.
    WhenMarkerOpen(&dlg, [](TMarkerPropertiesDlg* d) {
        EXPECT_EQ(d->NameEdit->text(), "Hg");
        EXPECT_EQ(d->PosEdit->GetValue(), 300);
        d->UnitItems[0]->trigger();
        d->NameEdit->setText("changed");
        d->CancelBtn->click();
    });
    EXPECT_FALSE(dlg.Execute(&m, 1023));
    EXPECT_EQ(m.Name, "Hg");
    EXPECT_EQ(m.Units, 2);

    // Execute sets the unit from the marker again, undoing the switch made before Cancel.
    WhenMarkerOpen(&dlg, [](TMarkerPropertiesDlg* d) {
        EXPECT_EQ(d->GetUnits(), 2);  // set from the marker again
        d->NameEdit->setText("Ne");
        d->PosEdit->setText("2000");  // above the maximum: refused, the user keeps the text
        d->OKBtn->click();
        EXPECT_TRUE(d->isVisible());
        d->PosEdit->setText("512");
        d->VisibleCB->setChecked(false);
        d->OKBtn->click();
    });
    // The one message box, raised by the refused position, is answered No; shown records exactly
    // that one box.
    dialogs.answers.push_back(mrNo);
    EXPECT_TRUE(dlg.Execute(&m, 1023));
    EXPECT_EQ(m.Name, "Ne");
    EXPECT_EQ(m.Position, 512);
    EXPECT_FALSE(m.Visible);
    // The value edit was not touched, so the stored value is unchanged.
    EXPECT_DOUBLE_EQ(m.Value, 435.8);
    EXPECT_EQ(dialogs.shown.size(), 1u);
}

TEST(MarkerDialog, AMarkerOpensInItsOwnUnitWhateverTheDialogShowedBefore)
{
    ScriptedDialogs dialogs;
    TMarkerPropertiesDlg dlg;
    // Left over from an earlier marker: a value that has no counterpart in nm.
    dlg.SetUnits(0);
    // Set directly on the dialog, with no marker loaded.
    dlg.ValueEdit->SetValue(1e95);
    VyrSpecMarker m;
    m.Name = "Hg";
    m.Position = 300;
    m.Value = 435.8;
    m.Units = 2;
    WhenMarkerOpen(&dlg, [](TMarkerPropertiesDlg* d) {
        EXPECT_EQ(d->GetUnits(), 2);
        d->OKBtn->click();
    });
    // Execute loads the marker's own unit and value, so OK stores 435.8 nm unchanged.
    ASSERT_TRUE(dlg.Execute(&m, 1023));
    EXPECT_EQ(m.Units, 2);
    EXPECT_DOUBLE_EQ(m.Value, 435.8);
    // The unit switch converts the marker's value from its own unit.
    dlg.SetUnits(0);
    // 299792458 / 435.8e-9 ≈ 6.879e14 Hz, so about 687.9 THz.
    EXPECT_NEAR(dlg.ValueEdit->GetValue(), 299792458.0 / 435.8e-9 * 1e-12, 1e-6);
}

// A marker's value written with a decimal comma is a format error, not its whole part: 350,5 THz
// taken as 350 THz would calibrate the channel 0.5 THz off.
TEST(MarkerDialog, AValueWithADecimalCommaIsToldNotCut)
{
    ScriptedDialogs dialogs;
    TMarkerPropertiesDlg dlg;
    VyrSpecMarker m;
    m.Name = "He";
    m.Position = 300;
    m.Value = 340;
    m.Units = 0;
    // The first OK is refused, and the dialog stays open with the comma text in place; the second
    // OK, with a decimal point, is accepted.
    WhenMarkerOpen(&dlg, [](TMarkerPropertiesDlg* d) {
        d->ValueEdit->setText("350,5 THz");
        d->OKBtn->click();
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(d->ValueEdit->text(), "350,5 THz");
        d->ValueEdit->setText("350.5 THz");
        d->OKBtn->click();
    });
    // The No answer to "Revert to previous value?" keeps the typed text instead of restoring 340.
    dialogs.answers.push_back(mrNo);
    ASSERT_TRUE(dlg.Execute(&m, 1023));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "&Value:\nInvalid input format of a number.\nRevert to previous value?");
    EXPECT_DOUBLE_EQ(m.Value, 350.5);
}
