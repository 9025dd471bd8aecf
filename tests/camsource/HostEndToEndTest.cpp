// The program's plug-in host loads the camera driver, which finds an emulated camera through the
// camera library, is configured in its dialog, acquires, and the line reaches a channel and the
// engine, as in the program.
#include "AcqChannel.h"
#include "AcquisitionRig.h"
#include "ChannelsList.h"
#include "DriversList.h"
#include "HostFixture.h"
#include "ModalDialogs.h"
#include "ProfileSeams.h"
#include "SpectraLinks.h"
#include "fme.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <atomic>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

QPushButton* button(QDialog* d, const QString& text)
{
    for (auto* b : d->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Takes what the controller selection lists, and accepts it.
std::function<void(QDialog*)> acceptListingInto(QStringList& listed)
{
    return [&listed](QDialog* d) {
        if (auto* list = d->findChild<QListWidget*>())
            for (int i = 0; i < list->count(); ++i) listed << list->item(i)->text();
        button(d, "OK")->click();
    };
}

class CameraEndToEnd : public HostTest, protected AcquisitionRig {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        // The camera library reads this when the driver's loading brings it in.
        const std::string emu = dir + "/cameras.emu";
        std::ofstream(emu) << "[camera]\nsensor = 1\ngeneration = 2\nserial = 00412\npattern = constant 1234\n";
        ASSERT_EQ(::setenv("CAMLINK_EMULATE", emu.c_str(), 1), 0);
        std::filesystem::create_directories(dir + "/drivers");
        driverPath = dir + "/drivers/camsource.so";
        std::filesystem::copy_file(CAMSOURCE_PLUGIN, driverPath);
        // The driver finds the camera library beside itself, as in the program's folder.
        std::filesystem::copy_file(std::filesystem::path(CAMSOURCE_PLUGIN).parent_path() / "libcamlink.so",
                                   dir + "/drivers/libcamlink.so");

        OpenRig(profile.get());
    }
    void TearDown() override
    {
        CloseRig();
        HostTest::TearDown();
    }
    std::string driverPath;
};

} // namespace

TEST_F(CameraEndToEnd, EmulatedCameraLineReachesAChannelAndTheEngine)
{
    QString listed;
    onNextModal([&](QDialog* d) {
        if (auto* list = d->findChild<QListWidget*>()) listed = list->count() ? list->item(0)->text() : QString();
        button(d, "OK")->click();
    });
    ASSERT_TRUE(drivers->LoadDriver(driverPath, true));
    EXPECT_EQ(listed, "Serial No: TVCCAM-12-CLK00500-001-02-00412");
    ASSERT_EQ(channels.Count(), 1);
    EXPECT_TRUE(dialogs.shown.empty());

    // The choice is kept beside the driver for its next load.
    TIniFile hw(dir + "/drivers/camsource.CFG");
    EXPECT_EQ(hw.ReadString("Tervil CCD Hardware Configuration", "Ctrlr0", ""),
              "TVCCAM-12-CLK00500-001-02-00412,1,3648,1,12,500");

    ASSERT_TRUE(channels.Start(false, true));
    ASSERT_TRUE(tickUntil([this] { return !channels.IsRunning(); }));
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
    TAcqChannel* ch = channels.Channel(0);
    ASSERT_EQ(ch->ChannelElements, 3648);
    lmvn_data line;
    lmvn_init(&line, 1);
    ASSERT_TRUE(ch->CopySpectrum(&line));
    ASSERT_EQ(line.n_samples, 3648);
    for (int k = 0; k < 3648; ++k) ASSERT_EQ(line.y[k], 1234.0) << k;
    lmvn_free(&line, 1);

    links = std::make_unique<TSpectraLinks>(profile.get(), &channels, drivers.get());
    SpectraLinks = links.get();
    ASSERT_TRUE(links->LinkByTitle(1, "Device:TervilCCD<0>"));
    ASSERT_TRUE(links->HasNewData());
    ASSERT_TRUE(links->FetchSpectra(records, 5));
    ASSERT_EQ(fme_set_spec(&records[0], FME_SPEC_SRC_MAIN, 0), 1);
    lmvn_data* inEngine = fme_get_spec(FME_SPEC_SRC_MAIN);
    ASSERT_NE(inEngine, nullptr);
    ASSERT_EQ(inEngine->n_samples, 3648);
    EXPECT_EQ(inEngine->y[0], 1234.0);
    EXPECT_EQ(inEngine->y[3647], 1234.0);
}

// The program and the camera driver keep their settings in one file, each through its own copy of
// the profile class: what either writes survives the other's later writes and the end of the run,
// and the driver's starts with settings that did not change leave the file as it is.
TEST_F(CameraEndToEnd, TheProgramAndTheDriverKeepEachOthersSettingsInTheSharedProfile)
{
    onNextModal([](QDialog* d) { button(d, "OK")->click(); });
    ASSERT_TRUE(drivers->LoadDriver(driverPath, true));
    ASSERT_TRUE(profile->WriteString("MainWindow", "Top", "122"));
    auto acquire = [&] {
        ASSERT_TRUE(channels.Start(false, true));
        ASSERT_TRUE(tickUntil([this] { return !channels.IsRunning(); }));
    };
    auto onDisk = [&](const char* section, const char* key) {
        return TIniFile(profilePath).ReadString(section, key, "<none>");
    };
    // The driver's first start writes its settings beside the program's.
    acquire();
    EXPECT_EQ(onDisk("Driver.TervilCCD", "Ctrlr0"), "100,0,0,0");
    EXPECT_EQ(onDisk("MainWindow", "Top"), "122");

    // The program writes after the driver: the driver's settings stay.
    ASSERT_TRUE(profile->WriteString("MainWindow", "Left", "7"));
    EXPECT_EQ(onDisk("Driver.TervilCCD", "Ctrlr0"), "100,0,0,0");

    // Starts with the same settings: the file is not replaced (a replacement would leave the
    // witness, a second name of the file, behind).
    const std::string witness = dir + "/witness";
    std::filesystem::create_hard_link(profilePath, witness);
    for (int run = 0; run < 3; ++run) acquire();
    EXPECT_EQ(std::filesystem::hard_link_count(profilePath), 2u);

    // The user changes the exposure in the driver's dialog: the next start writes it, after the
    // program's writes, and the program's values stay.
    bool opened = false;
    onNextModal([&](QDialog* d) {
        opened = true;
        // The exposure of the one controller: the only field shown.
        QLineEdit* exposure = nullptr;
        for (auto* e : d->findChildren<QLineEdit*>())
            if (e->isVisible()) exposure = e;
        ASSERT_NE(exposure, nullptr);
        exposure->setText("420");
        emit exposure->textEdited("420");
        button(d, "OK")->click();
    });
    QWidget host;
    drivers->GetModule(0)->Setup(&host);
    EXPECT_TRUE(opened);
    acquire();
    EXPECT_EQ(onDisk("Driver.TervilCCD", "Ctrlr0"), "420,0,0,0");
    EXPECT_EQ(onDisk("MainWindow", "Left"), "7");

    // The end of the run: the program writes its settings and the drivers list ends the driver.
    {
        TIniFile::Batch batch(*profile);
        ASSERT_TRUE(profile->WriteString("MainWindow", "Width", "900"));
        drivers->SaveProfile();
    }
    drivers->FormDestroy();
    EXPECT_EQ(onDisk("Driver.TervilCCD", "NCtrlrs"), "1");
    EXPECT_EQ(onDisk("Driver.TervilCCD", "Ctrlr0"), "420,0,0,0");
    EXPECT_EQ(onDisk("MainWindow", "Top"), "122");
    EXPECT_EQ(onDisk("MainWindow", "Left"), "7");
    EXPECT_EQ(onDisk("MainWindow", "Width"), "900");
}

// The program and the camera driver store into the shared profile at the same moment, each
// through its own copy of the profile class: the driver's store (its first start writes its
// settings) waits for the lock the program's store holds, then reads the file as the program left
// it, so neither loses what it wrote.
TEST_F(CameraEndToEnd, TheDriversStoreWaitsForTheProgramsStoreAndNeitherIsLost)
{
    onNextModal([](QDialog* d) { button(d, "OK")->click(); });
    ASSERT_TRUE(drivers->LoadDriver(driverPath, true));
    KDriverModule* module = drivers->GetModule(0);
    ASSERT_NE(module, nullptr);
    std::thread driverStart;
    std::atomic<bool> started{false};
    bool waitedForTheLock = false;
    {
        const profile_seams::WhileStoring hook([&](const std::string&) {
            if (driverStart.joinable()) return;
            driverStart = std::thread([&] {
                module->Start();
                started = true;
            });
            // Without a lock the driver's copy honours, its store would be done now, and lost by
            // the program's.
            ASSERT_TRUE(waiting::Until([&] { return profile_seams::LockWaiters(profilePath) > 0 || started; }));
            waitedForTheLock = !started;
        });
        ASSERT_TRUE(profile->WriteString("MainWindow", "Top", "122"));
    }
    ASSERT_TRUE(driverStart.joinable());
    driverStart.join();
    EXPECT_TRUE(waitedForTheLock);
    ASSERT_TRUE(waiting::Until([&] { return module->GetState() == asReady; }));
    const TIniFile onDisk(profilePath);
    EXPECT_EQ(onDisk.ReadString("MainWindow", "Top", "<none>"), "122");
    EXPECT_EQ(onDisk.ReadString("Driver.TervilCCD", "NCtrlrs", "<none>"), "1");
    EXPECT_EQ(onDisk.ReadString("Driver.TervilCCD", "Ctrlr0", "<none>"), "100,0,0,0");
}

TEST_F(CameraEndToEnd, AConfigurationNamingTheCameraTwiceIsRefused)
{
    const std::string line = "TVCCAM-12-CLK00500-001-02-00412,1,3648,1,12,500";
    std::ofstream(dir + "/drivers/camsource.CFG")
        << "[Tervil CCD Hardware Configuration]\nNCtrlrs=2\nCtrlr0=" << line << "\nCtrlr1=" << line << "\n";
    QString box;
    onNextModal([&](QDialog* d) {
        if (auto* m = qobject_cast<QMessageBox*>(d)) box = m->text();
        d->reject();
    });
    ASSERT_TRUE(drivers->LoadDriver(driverPath, true));
    EXPECT_EQ(box.toStdString(), "TervilCCD:\nInvalid parameters for Ctrlr1 !");
    KDriverModule* m = drivers->GetModule(0);
    EXPECT_EQ(m->GetState(), asError);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "TervilCCD device:\nERROR: Hardware configuration changed.\n"
                                     "Restore original hardware configuration and RESET driver. \n"
                                     "Or use RECONFIGURE command to setup new configuration.");
    // No measurement can be started on it.
    EXPECT_FALSE(channels.Start(false, true));
    EXPECT_EQ(m->GetState(), asError);
}

// A hardware change tried with the emulator while the program runs: the description changed, the
// controller selection of "Reconfigure..." lists the cameras it describes now.
TEST_F(CameraEndToEnd, ReconfigureListsTheCamerasOfTheChangedDescription)
{
    onNextModal([](QDialog* d) { button(d, "OK")->click(); });
    ASSERT_TRUE(drivers->LoadDriver(driverPath, true));
    ASSERT_EQ(channels.Count(), 1);
    std::ofstream(dir + "/cameras.emu") << "[camera]\nsensor = 1\ngeneration = 2\nserial = 00412\n"
                                           "[camera]\nsensor = 2\ngeneration = 3\nserial = 00413\n";

    QStringList listed;
    onNextModal(acceptListingInto(listed));
    ASSERT_TRUE(drivers->ReconfigureModule(0));
    EXPECT_EQ(listed.join('|').toStdString(),
              "Serial No: TVCCAM-12-CLK00500-001-02-00412|Serial No: TVCCAM-12-CLK00500-002-03-00413");
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(CameraEndToEnd, ReconfigureLooksForTheControllersAgain)
{
    onNextModal([](QDialog* d) { button(d, "OK")->click(); });
    ASSERT_TRUE(drivers->LoadDriver(driverPath, true));
    ASSERT_EQ(channels.Count(), 1);

    QStringList listed;
    onNextModal(acceptListingInto(listed));
    ASSERT_TRUE(drivers->ReconfigureModule(0));
    EXPECT_EQ(listed.join('|').toStdString(), "Serial No: TVCCAM-12-CLK00500-001-02-00412");
    ASSERT_EQ(drivers->Count(), 1);
    EXPECT_EQ(drivers->GetModule(0)->GetState(), asReady);
    EXPECT_EQ(drivers->StatusLine(), "Device: TervilCCD [1 channel(s)] - OK");
    TIniFile hw(dir + "/drivers/camsource.CFG");
    EXPECT_EQ(hw.ReadString("Tervil CCD Hardware Configuration", "Ctrlr0", ""),
              "TVCCAM-12-CLK00500-001-02-00412,1,3648,1,12,500");
    EXPECT_TRUE(dialogs.shown.empty());

    // Again, and the user cancels: the driver has no configuration and leaves the list.
    QString box;
    onNextModal([&](QDialog* d) {
        onNextModal([&](QDialog* b) {
            if (auto* m = qobject_cast<QMessageBox*>(b)) box = m->text();
            b->reject();
        });
        d->reject();
    });
    ASSERT_TRUE(drivers->ReconfigureModule(0));
    EXPECT_EQ(box.toStdString(), "TervilCCD:\nConfiguration procedure canceled!\nUnable to configure driver.\n"
                   "Restart software to try again.");
    EXPECT_EQ(drivers->Count(), 0);
    EXPECT_EQ(channels.Count(), 0);
}
