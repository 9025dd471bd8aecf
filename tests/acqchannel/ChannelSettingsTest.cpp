// The channel's profile section, its calibration files and the stored calibration records.
#include "CalibrData.h"
#include "ChannelFixture.h"
#include "ChannelReaderInputs.h"
#include "FileWatch.h"
#include "IniFile.h"
#include "NumText.h"
#include "ProfileSeams.h"
#include "Scaling.h"
#include "SafeFile.h"
#include "SensitivityCurve.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

// Reads the whole file as text so a test can compare the exact bytes on disk. A file that cannot
// be opened gives an empty string rather than an error.
std::string readFile(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Sets the process-wide decimal separator for one scope and puts the saved one back when the scope
// ends. A test that stops early on a failed ASSERT still leaves the next test with the original
// separator. Nested scopes restore in reverse order.
class DecimalSeparatorScope {
public:
    explicit DecimalSeparatorScope(char sep) : saved_(DecimalSeparator()) { SetDecimalSeparator(sep); }
    ~DecimalSeparatorScope() { SetDecimalSeparator(saved_); }

private:
    char saved_;
};

// Fixture for the channel's settings. Each test gets its own temporary directory and a profile
// path inside it. The channel, module and scripted dialogs come from ChannelTest.
class SettingsTest : public ChannelTest {
protected:
    void SetUp() override
    {
        // Without a usable temporary directory, no file path below means anything, so the test
        // stops here.
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("morva.ini").toStdString();
    }
    // A channel with n samples of data, as after a first acquisition.
    void withData(int n) { deliver(Filled(n, 1.0)); }
    // The name of the channel's profile section. A later test shows that for this channel it is
    // "Device:Simulator<2>".
    std::string section() const { return channel.GetTitle(false); }

    QTemporaryDir dir;
    std::string path;
};

// Stores with a decimal comma and reloads with a point, so the reader must accept either separator
// whatever the user's current setting is.
TEST_F(SettingsTest, CalibrationFileRoundTripsBetweenDecimalCommaAndPoint)
{
    withData(1024);
    ASSERT_TRUE(channel.SetCalibration(2, 1, 4.001e-7, 3.5e-10, -1.25e-14));
    channel.Markers.Add(marker("Hg, 546 line", 400, 546.0746));
    channel.Markers.Add(marker("Ar \"blue\"", 700, 0.7635106, 3, false));
    const std::string file = dir.filePath("lamp.scl").toStdString();
    {
        // The comma is in force only while storing; the scope ends before the file is read back.
        DecimalSeparatorScope comma(',');
        ASSERT_TRUE(channel.StoreCalibrationFile(file));
    }
    // Names holding a comma or quotes are quoted, with inner quotes doubled. A value written with
    // a decimal comma is quoted too, because the comma also separates the fields. The last two
    // fields are visibility (1 or 0) and units, which are 2 unless given.
    EXPECT_EQ(readFile(file), "[Calibration]\n"
                              "ChannelElements=1024\n"
                              "CustomCalibration=2\n"
                              "CalibrXType=1\n"
                              "CalibrB0=4,001e-07\n"
                              "CalibrB1=3,5e-10\n"
                              "CalibrB2=-1,25e-14\n"
                              "MarkersCount=2\n"
                              "Marker0=\"Hg, 546 line\",400,\"546,0746\",1,2\n"
                              "Marker1=\"Ar \"\"blue\"\"\",700,\"0,7635106\",0,3\n");

    DecimalSeparatorScope point('.');
    // A second channel on its own module, so loading starts from an uncalibrated channel and not
    // from the one that stored the file.
    QueueModule otherModule;
    TAcqChannel other(&otherModule, 0, "Simulator", skDevice);
    // The new channel gets 1024 samples, matching ChannelElements in the file, so no rescale
    // question is asked.
    otherModule.queue.push_back(Filled(1024, 1.0));
    other.Refresh(true);
    other.LoadCalibrationFile(file);
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
    EXPECT_EQ(other.CustomCalibration, 2);
    EXPECT_EQ(other.CalibrXType, 1);
    EXPECT_EQ(other.CalibrB0, 4.001e-7);
    EXPECT_EQ(other.CalibrB1, 3.5e-10);
    EXPECT_EQ(other.CalibrB2, -1.25e-14);
    ASSERT_EQ(other.Markers.Count(), 2);
    EXPECT_EQ(other.Markers[0]->Name, "Hg, 546 line");
    EXPECT_EQ(other.Markers[0]->Value, 546.0746);
    EXPECT_EQ(other.Markers[1]->Name, "Ar \"blue\"");
    EXPECT_EQ(other.Markers[1]->Position, 700);
    EXPECT_EQ(other.Markers[1]->Value, 0.7635106);
    EXPECT_FALSE(other.Markers[1]->Visible);
    EXPECT_EQ(other.Markers[1]->Units, 3);
    // The loaded calibration is the axis of the shown spectrum.
    EXPECT_EQ(other.SpData.x_mode, LMVN_XMODE_TABLE);
    // The table follows B0 + i*B1 + i*i*B2, written here in nested form for i = 1023, the last of
    // the 1024 elements.
    EXPECT_DOUBLE_EQ(other.SpData.x_scale.x[1023], 4.001e-7 + 1023 * (3.5e-10 + 1023 * -1.25e-14));
}

// The file describes 2048 elements but the channel has 1024, a ratio of 2. The answer to the
// question decides whether anything is loaded. The foreign [Other] section shows that other
// sections of the file are not read as calibration.
TEST_F(SettingsTest, CalibrationFileForAnotherElementCountIsRescaledAfterAsking)
{
    const std::string file = dir.filePath("wide.scl").toStdString();
    {
        TIniFile f(file);
        f.WriteString("Other", "Keep", "1");
        f.WriteInteger("Calibration", "ChannelElements", 2048);
        f.WriteInteger("Calibration", "CustomCalibration", 2);
        f.WriteInteger("Calibration", "CalibrXType", 0);
        f.WriteString("Calibration", "CalibrB0", "3e14");
        f.WriteString("Calibration", "CalibrB1", "5e10");
        f.WriteString("Calibration", "CalibrB2", "-1e6");
        f.WriteInteger("Calibration", "MarkersCount", 3);
        f.WriteString("Calibration", "Marker0", "A,400,600,1,2");
        f.WriteString("Calibration", "Marker1", "B,2047,700,1,2");
        f.WriteString("Calibration", "Marker2", "C,2048,700,1,2");
    }
    withData(1024);
    // The scripted reply to the confirmation; "No" must leave the channel as it was.
    dialogs.answers = {mrNo};
    channel.LoadCalibrationFile(file);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].type, MsgType::Confirmation);
    EXPECT_EQ(dialogs.shown[0].text.toStdString(),
              "Calibration:\nThe calibration and/or markers data in file:\n" +
                  QFileInfo(QString::fromStdString(file)).absoluteFilePath().toStdString() +
                  "\nis for different number of channel elements.\nThe data will be rescaled. Do you want to continue?");
    // Declining keeps the channel uncalibrated and with no markers, as it was before the load.
    EXPECT_EQ(channel.CustomCalibration, 0);
    EXPECT_EQ(channel.Markers.Count(), 0);

    dialogs.shown.clear();
    // With "Yes" the same file is loaded, and everything in it is rescaled for half as many
    // elements.
    dialogs.answers = {mrYes};
    channel.LoadCalibrationFile(file);
    EXPECT_EQ(channel.CustomCalibration, 2);
    // B0 stays at 3e14. B1 doubles from 5e10 to 1e11 and B2 quadruples from -1e6 to -4e6, so the
    // new axis at index i gives what the old one gave at 2i.
    EXPECT_EQ(channel.CalibrB0, 3e14);
    EXPECT_EQ(channel.CalibrB1, 1e11);
    EXPECT_EQ(channel.CalibrB2, -4e6);
    // 2047 halves to 1023 and stays; the marker at 2048 lands on 1024, outside the channel.
    ASSERT_EQ(channel.Markers.Count(), 2);
    // Marker positions halve: 400 goes to 200.
    EXPECT_EQ(channel.Markers[0]->Position, 200);
    EXPECT_EQ(channel.Markers[1]->Position, 1023);
    ASSERT_EQ(dialogs.shown.size(), 2u);
    // Only the marker that falls outside gets its own message, after the confirmation.
    EXPECT_EQ(dialogs.shown[1].text, "Position of marker 'C' is out of range!\nThe marker will be deleted.");
}

// A calibration file is stored in one replacement, into a new file or over an older one whose
// other sections stay: whoever reads it meanwhile finds the old file or the whole new one.
TEST_F(SettingsTest, StoringACalibrationFileReplacesItOnceWithEveryKey)
{
    withData(1024);
    ASSERT_TRUE(channel.SetCalibration(2, 1, 4.001e-7, 3.5e-10, -1.25e-14));
    channel.Markers.Add(marker("Hg", 400, 546.0746));
    channel.Markers.Add(marker("Ne", 700, 640.2248, 2, false));
    // The keys expected under [Calibration] in every case below, written with the default decimal
    // point.
    const std::string calibration = "ChannelElements=1024\nCustomCalibration=2\nCalibrXType=1\nCalibrB0=4.001e-07\n"
                                    "CalibrB1=3.5e-10\nCalibrB2=-1.25e-14\nMarkersCount=2\n"
                                    "Marker0=Hg,400,546.0746,1,2\nMarker1=Ne,700,640.2248,0,2\n";
    // Each case names a starting file, or none, and the exact text expected after one store.
    const struct {
        const char* name;
        const char* before;  // null: no file yet
        std::string after;
    } cases[] = {
        {"a new file", nullptr, "[Calibration]\n" + calibration},
        {"over an older calibration", "[Lamp]\nOwner=lab\n\n[Calibration]\nChannelElements=512\nCustomCalibration=1\n",
         "[Lamp]\nOwner=lab\n\n[Calibration]\n" + calibration},
        // The keys of markers it had beyond those stored now go.
        {"over one with more markers",
         "[Calibration]\nChannelElements=512\nCustomCalibration=2\nCalibrXType=0\nCalibrB0=1\nCalibrB1=2\nCalibrB2=3\n"
         "MarkersCount=4\nMarker0=A,1,500,1,2\nMarker1=B,2,500,1,2\nMarker2=C,3,500,1,2\nmarker3=D,4,500,1,2\n\n"
         "[Other]\nKeep=1\n",
         "[Calibration]\n" + calibration + "\n[Other]\nKeep=1\n"},
    };
    // The file is removed and rebuilt for each case, so no case sees what an earlier one stored.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.filePath("lamp.scl").toStdString();
        std::filesystem::remove(file);
        if (c.before) std::ofstream(file) << c.before;
        // Watches the directory so the number of changes to the file can be counted.
        FileWatch watch(dir.path().toStdString());
        ASSERT_TRUE(watch.Watching());
        int stores = 0;
        // The seam counts how many stores named this file. Together with the watched changes, this
        // shows there was a single replacement and not a write per key.
        profile_seams::WhileStoring counted([&](const std::string& name) { stores += name == file; });
        ASSERT_TRUE(channel.StoreCalibrationFile(file));
        EXPECT_EQ(stores, 1);
        EXPECT_EQ(watch.Changes("lamp.scl"), 1);
        // In the third case the lower-case marker3 key goes as well, so keys are matched without
        // regard to case. The blank line before [Other] stays.
        EXPECT_EQ(readFile(file), c.after);
    }
}

// A channel with data but no calibration stores nothing. A store into a directory that does not
// exist fails with the system's error text.
TEST_F(SettingsTest, StoringWithoutACalibrationWritesNothingAndAFailedWriteSaysSo)
{
    withData(16);
    const std::string file = dir.filePath("none.scl").toStdString();
    EXPECT_FALSE(channel.StoreCalibrationFile(file));
    // Refusing must leave no empty or partial file behind.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(file)));

    ASSERT_TRUE(channel.SetCalibration(1, 0, 3e14, 1e11, 0));
    // The missing subdirectory makes the write fail with ENOENT.
    EXPECT_FALSE(channel.StoreCalibrationFile(dir.filePath("missing/x.scl").toStdString()));
    EXPECT_TRUE(dialogs.lastText().startsWith("Unable to write calibration!\n")) << dialogs.lastText().toStdString();
    EXPECT_TRUE(dialogs.lastText().endsWith(std::strerror(ENOENT))) << dialogs.lastText().toStdString();
}

TEST_F(SettingsTest, SectionRoundTripsTheUncalibratedTableAxisAsProfileStructure)
{
    // Two samples at 1 and 2 m keep the expected text short.
    lmvn_free(&channel.SpData, 1);
    // After the old data is freed, one refresh delivers exactly the two samples 5 and 6.
    module.queue.push_back({5.0, 6.0});
    channel.Refresh(true);
    // The x table is a malloc'd array of two values, attached to SpData together with table mode.
    auto* x = static_cast<double*>(std::malloc(2 * sizeof(double)));
    x[0] = 1.0;
    x[1] = 2.0;
    channel.SpData.x_mode = LMVN_XMODE_TABLE;
    channel.SpData.x_scale.x = x;
    TIniFile profile(path);
    channel.SaveProfile(&profile);
    EXPECT_EQ(profile.ReadString(section(), "SpData_X_Mode", ""), "1");
    // The exact text SaveProfile writes for this two-value table, compared as a string.
    EXPECT_EQ(profile.ReadString(section(), "SpData_X_Scale_X", ""), "000000000000F03F00000000000000406F");
    // In table mode no linear coefficient is written, so the default marks the key as absent.
    EXPECT_EQ(profile.ReadString(section(), "SpData_X_Scale_C_A", "absent"), "absent");

    QueueModule m2;
    // Index 2 matches the first channel, so the restored channel reads the same section.
    TAcqChannel restored(&m2, 2, "Simulator", skDevice);
    restored.LoadProfile(&profile);
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
    ASSERT_EQ(restored.SpData.n_samples, 2);
    ASSERT_EQ(restored.SpData.x_mode, LMVN_XMODE_TABLE);
    EXPECT_EQ(restored.SpData.x_scale.x[0], 1.0);
    EXPECT_EQ(restored.SpData.x_scale.x[1], 2.0);
    // ChannelElements follows the restored sample count.
    EXPECT_EQ(restored.ChannelElements, 2);
}

// Each damaged table text must be refused with one message, leaving the default linear scale.
TEST_F(SettingsTest, DamagedTableAxisKeepsTheDefaultScale)
{
    struct Case {
        const char* text;
    } cases[] = {
        {"000000000000F03F00000000000000406E"}, // wrong sum
        {"000000000000F03F000000000000004"},    // short
        {"000000000000F03F0000000000000040006F"},
        {"000000000000F87F000000000000F03FB7"}, // a NaN in the table, its sum right
        {"0000000000000G3F00000000000000406F"},
    };
    for (const Case& c : cases) {
        TIniFile profile(path);
        // The section is erased for each case, so only the keys written below are present.
        profile.EraseSection(section());
        profile.WriteInteger(section(), "SpData_N_Samples", 2);
        profile.WriteInteger(section(), "SpData_X_Type", 1);
        profile.WriteInteger(section(), "SpData_X_Mode", 1);
        profile.WriteString(section(), "SpData_X_Scale_X", c.text);
        dialogs.shown.clear();
        QueueModule m2;
        TAcqChannel restored(&m2, 2, "Simulator", skDevice);
        restored.LoadProfile(&profile);
        ASSERT_EQ(dialogs.shown.size(), 1u) << c.text;
        EXPECT_EQ(dialogs.shown[0].text, "Error reading profile structure.\nCannot restore data calibration!");
        // On refusal the axis falls back to linear mode with the default coefficients checked
        // below.
        EXPECT_EQ(restored.SpData.x_mode, LMVN_XMODE_LINEAR);
        EXPECT_EQ(restored.SpData.x_scale.c.b, 4e-7);
        EXPECT_EQ(restored.SpData.x_scale.c.a, 3.6e-7);
    }
}

// Every floating value in the section, axis coefficients and marker values alike, is written with
// a decimal comma and read under a point separator.
TEST_F(SettingsTest, EveryFloatOfTheSectionReadsWithEitherSeparator)
{
    TIniFile profile(path);
    const std::string s = section();
    profile.WriteInteger(s, "SpData_N_Samples", 100);
    profile.WriteInteger(s, "SpData_X_Type", 0);
    profile.WriteInteger(s, "SpData_X_Mode", 0);
    profile.WriteString(s, "SpData_X_Scale_C_A", "1,5E11");
    profile.WriteString(s, "SpData_X_Scale_C_B", "3,75E14");
    profile.WriteInteger(s, "ChannelElements", 100);
    profile.WriteInteger(s, "MarkersCount", 1);
    // The marker value is quoted because its comma is the decimal separator, not a field
    // separator.
    profile.WriteString(s, "Marker0", "M,10,\"612,5\",1,2");
    DecimalSeparatorScope point('.');
    channel.LoadProfile(&profile);
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
    EXPECT_EQ(channel.SpData.x_type, 0);
    EXPECT_EQ(channel.SpData.x_scale.c.a, 1.5e11);
    EXPECT_EQ(channel.SpData.x_scale.c.b, 3.75e14);
    ASSERT_EQ(channel.Markers.Count(), 1);
    EXPECT_EQ(channel.Markers[0]->Value, 612.5);
}

// SetCalibration rejects a NaN or an infinity in any coefficient the calibration uses. The profile
// loader reports such values instead of applying them.
TEST_F(SettingsTest, NonFiniteCoefficientsAreRefusedAsIllegal)
{
    withData(64);
    for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        // Each coefficient is tested in a calibration that uses it: B0 in order 1, B1 and B2 in
        // order 2.
        EXPECT_FALSE(channel.SetCalibration(1, 0, bad, 1e11, 0));
        EXPECT_FALSE(channel.SetCalibration(2, 0, 3e14, bad, 0));
        EXPECT_FALSE(channel.SetCalibration(2, 0, 3e14, 1e11, bad));
    }
    EXPECT_FALSE(channel.SetCalibration(1, 0, 1e100, 1e300, 0)); // its end is infinite
    // None of the refused calls changed the calibration.
    EXPECT_EQ(channel.CustomCalibration, 0);

    TIniFile profile(path);
    const std::string s = section();
    profile.WriteInteger(s, "SpData_N_Samples", 64);
    profile.WriteInteger(s, "SpData_X_Type", 0);
    profile.WriteInteger(s, "SpData_X_Mode", 0);
    // "inf" parses as a number but is not finite, so the axis coefficients are refused with the
    // profile message.
    profile.WriteString(s, "SpData_X_Scale_C_A", "inf");
    profile.WriteString(s, "SpData_X_Scale_C_B", "3e14");
    channel.LoadProfile(&profile);
    EXPECT_EQ(dialogs.lastText(), "Wrong calibration coefficients in profile.\nCannot restore data calibration!");

    profile.WriteInteger(s, "ChannelElements", 64);
    profile.WriteInteger(s, "CustomCalibration", 1);
    profile.WriteInteger(s, "CalibrXType", 0);
    // A NaN B0 among the calibration keys gives two messages: one from the profile and one from
    // the refused setup. The channel stays uncalibrated.
    profile.WriteString(s, "CalibrB0", "nan");
    profile.WriteString(s, "CalibrB1", "1e11");
    channel.LoadProfile(&profile);
    EXPECT_EQ(dialogs.lastText(), "Wrong calibration coefficients in profile.\nCannot restore data calibration!");
    EXPECT_NE(std::find_if(dialogs.shown.begin(), dialogs.shown.end(),
                           [](const ScriptedDialogs::Shown& m) {
                               return m.text == "Improper calibration coefficients.\nCannot setup calibration!";
                           }),
              dialogs.shown.end());
    EXPECT_EQ(channel.CustomCalibration, 0);
}

// Saving and loading carry the processing settings, the markers and the calibration into a fresh
// channel on another module.
TEST_F(SettingsTest, ProcessingSettingsRoundTripThroughTheSection)
{
    withData(32);
    ASSERT_TRUE(channel.SetCalibration(1, 0, 3e14, 1e11, 0));
    channel.Alias = "Main";
    channel.EQNames = {"A", "B C"};
    channel.Bypass = true;
    channel.DelayCalibr = "Stretcher 1";
    channel.NAccumulations = 7;
    channel.ChartXUnits = 2;
    channel.Markers.Add(marker("Marker0", 3, 600));
    TIniFile profile(path);
    channel.SaveProfile(&profile);
    const std::string s = section();
    EXPECT_EQ(s, "Device:Simulator<2>");
    // Curve names are written as one comma-separated list, quoted where needed and ended by a
    // "dummy" element.
    EXPECT_EQ(profile.ReadString(s, "EQNames", ""), "A,\"B C\",dummy");
    // The exact keys and their order. With a custom calibration the SpData_X_ keys are absent, yet
    // the axis restored below is linear in frequency.
    EXPECT_EQ(profile.ReadSection(s),
              (std::vector<std::string>{"Alias", "ChannelElements", "CustomCalibration", "CalibrXType", "CalibrB0",
                                        "CalibrB1", "CalibrB2", "MarkersCount", "Marker0", "SpData_N_Samples",
                                        "ChartXUnits", "EQNames", "BypassEQ", "DelayCalibr", "SpecCalibrCount",
                                        "NAccumulations"}));

    QueueModule m2;
    CountingView v2;
    TAcqChannel restored(&m2, 2, "Simulator", skDevice);
    // A view is attached so the test can see that the loaded alias reaches its title.
    restored.SetView(&v2);
    restored.LoadProfile(&profile);
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
    EXPECT_EQ(restored.Alias, "Main");
    EXPECT_EQ(v2.title, "Main");
    EXPECT_EQ(restored.EQNames, (std::vector<std::string>{"A", "B C"}));
    EXPECT_TRUE(restored.Bypass);
    EXPECT_EQ(restored.DelayCalibr, "Stretcher 1");
    EXPECT_EQ(restored.NAccumulations, 7);
    EXPECT_EQ(restored.ChartXUnits, 2);
    EXPECT_EQ(restored.ChannelElements, 32);
    EXPECT_EQ(restored.CustomCalibration, 1);
    EXPECT_EQ(restored.CalibrB1, 1e11);
    EXPECT_EQ(restored.SpData.x_mode, LMVN_XMODE_LINEAR);
    EXPECT_EQ(restored.SpData.x_type, LMVN_DOMAIN_FREQUENCY);
    // Loading settings does not mark the channel as holding new data.
    EXPECT_FALSE(restored.NewData);
    EXPECT_EQ(restored.Markers.Count(), 1);

    // An empty list survives as one empty name; no accumulations reads as one.
    profile.WriteString(s, "EQNames", ",dummy");
    profile.WriteInteger(s, "NAccumulations", 0);
    restored.LoadProfile(&profile);
    EXPECT_EQ(restored.EQNames, std::vector<std::string>{""});
    EXPECT_EQ(restored.NAccumulations, 1);
}

// A section read and saved back unchanged leaves the file as it was, however the list of curve
// names was spelt there: an empty list as written at first, as read back and written once
// more, or names that need quotes.
TEST_F(SettingsTest, ASectionReadAndSavedBackUnchangedLeavesTheFileAsItWas)
{
    withData(32);
    ASSERT_TRUE(channel.SetCalibration(1, 0, 3e14, 1e11, 0));
    channel.Markers.Add(marker("Marker0", 3, 600));
    TIniFile profile(path);
    channel.SaveProfile(&profile);
    // An empty list as first written, the same after a read and a write, and names that need
    // quotes.
    for (const char* spelling : {",dummy", "\"\",dummy", "A,\"B C\",dummy"}) {
        SCOPED_TRACE(spelling);
        profile.WriteString(section(), "EQNames", spelling);
        const std::string before = readFile(path);
        QueueModule m2;
        TAcqChannel restored(&m2, 2, "Simulator", skDevice);
        // A separate reader on the file, so its write counter counts only this load and save.
        TIniFile reader(path);
        restored.LoadProfile(&reader);
        restored.SaveProfile(&reader);
        // Zero writes, and the bytes on disk are identical to before.
        EXPECT_EQ(reader.WriteCount(), 0u);
        EXPECT_EQ(readFile(path), before);
    }
}

// A number of the section written otherwise than the program writes it (with a trailing zero, the
// decimal comma of another locale, an exponent, a sign, lower-case digits of the x table) is read
// and kept as it was: a store of another setting, and the end, leave its text as it stands, in the
// calibration, a marker's line and the hot list stored whole or not at all too, so that no value
// nobody changed is written over another instance's. A real change of the number is still written.
TEST_F(SettingsTest, ANumberStoredAnotherWayIsNoChangeUntilItsValueChanges)
{
    // Three channels as the program stored them: calibrated with markers and a hot-list entry,
    // uncalibrated on a linear axis, and on an x table.
    withData(1024);
    // Three sections are saved side by side: this calibrated channel with two markers and one
    // hot-list entry, and the two channels made below.
    ASSERT_TRUE(channel.SetCalibration(2, 1, 4e-7, 3.5e-10, -1.25e-14));
    channel.Markers.Add(marker("Hg", 400, 546.0746));
    channel.Markers.Add(marker("Ne", 700, 640.2248));
    auto lamp = std::make_unique<VyrCalibrData>();
    channel.FillCalibrData(*lamp);
    lamp->CalibrName = "Lamp";
    channel.HotList.Add(std::move(lamp));
    // Both channels share the module, so the two queued deliveries go in order: 1024 samples to
    // linear and two samples to table.
    TAcqChannel linear(&module, 3, "Simulator", skDevice), table(&module, 4, "Simulator", skDevice);
    module.queue = {Filled(1024, 1.0), {5.0, 6.0}};
    linear.Refresh(true);
    table.Refresh(true);
    auto* x = static_cast<double*>(std::malloc(2 * sizeof(double)));
    x[0] = 1.0;
    x[1] = 0.015625;
    table.SpData.x_mode = LMVN_XMODE_TABLE;
    table.SpData.x_scale.x = x;
    std::string base;
    {
        TIniFile profile(path);
        // All three sections go into one profile, and the result is the base each case starts
        // from.
        for (TAcqChannel* c : {&channel, &linear, &table}) c->SaveProfile(&profile);
        base = readFile(path);
    }
    // The table key as the program spells it, in upper case; the last case rewrites it in lower
    // case.
    ASSERT_NE(base.find("SpData_X_Scale_X=000000000000F03F000000000000903FFE\n"), std::string::npos) << base;

    using Change = std::function<void(TAcqChannel&)>;
    // Each case respells one key of one channel. Cases with a change then check what a real change
    // writes, in the program's spelling and with the run's separator.
    const struct {
        int index;  // the channel's
        const char* key;
        const char* stored;
        char separator = '.';  // the user's, in this run
        Change change = {};    // a real change of it
        const char* written = nullptr;
    } cases[] = {
        {2, "CalibrB0", "4.0e-7", '.', [](TAcqChannel& c) { c.SetCalibration(2, 1, 4.5e-7, 3.5e-10, -1.25e-14); },
         "4.5e-07"},
        {2, "CalibrB1", "3,5e-10", '.', [](TAcqChannel& c) { c.SetCalibration(2, 1, 4e-7, 3.25e-10, -1.25e-14); },
         "3.25e-10"},
        {2, "CalibrB1", "3.5e-10", ',', [](TAcqChannel& c) { c.SetCalibration(2, 1, 4e-7, 3.25e-10, -1.25e-14); },
         "3,25e-10"},
        {2, "CalibrB2", "-1.2500E-14"},
        {2, "CalibrB2", "-0.0000000000000125"},
        {2, "ChannelElements", "+1024"},
        {2, "CustomCalibration", "02"},
        {2, "CalibrXType", "0x1"},
        {2, "MarkersCount", "+2"},
        {2, "Marker0", "Hg,400,\"546,0746\",1,2", '.', [](TAcqChannel& c) { c.Markers[0]->Value = 546.5; },
         "Hg,400,546.5,1,2"},
        {2, "Marker1", "Ne,+700,640.22480,2,02", '.', [](TAcqChannel& c) { c.Markers[1]->Position = 701; },
         "Ne,701,640.2248,1,2"},
        {2, "SpecCalibrCount", "+1"},
        {2, "SpecCalibr0CalibrB1", "3.50e-10", '.', [](TAcqChannel& c) { c.HotList.Entry(0)->CalibrB1 = 3.25e-10; },
         "3.25e-10"},
        {2, "SpecCalibr0Marker0", "Hg,400,5.460746e2,1,2"},
        {2, "SpData_N_Samples", "01024"},
        {2, "ChartXUnits", "+4", '.', [](TAcqChannel& c) { c.ChartXUnits = 2; }, "2"},
        {2, "BypassEQ", "00"},
        {3, "SpData_X_Scale_C_A", "3,51906158357771e-10", '.',
         [](TAcqChannel& c) { c.SpData.x_scale.c.a = 3.5e-10; }, "3.5e-10"},
        {3, "SpData_X_Scale_C_B", "4.00e-7"},
        {3, "SpData_X_Type", "+1"},
        {4, "SpData_X_Scale_X", "000000000000f03f000000000000903ffe", '.',
         [](TAcqChannel& c) { c.SpData.x_scale.x[1] = 2.0; }, "000000000000F03F00000000000000406F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.stored + (c.separator == ',' ? ", decimal comma" : ""));
        DecimalSeparatorScope separator(c.separator);
        // The file is reset to the base for every case.
        ASSERT_TRUE(WriteFileAtomically(path, base));
        TIniFile profile(path);
        // The module is bound to this profile, so the channel's own stores go to it.
        QueueModule m2(&profile);
        const std::string s = "Device:Simulator<" + std::to_string(c.index) + ">";
        // The key must already exist, or the case would test adding a key rather than respelling
        // one.
        ASSERT_NE(profile.ReadString(s, c.key, "<none>"), "<none>");
        // The respelt file is what the load reads and what every later comparison starts from.
        ASSERT_TRUE(profile.WriteString(s, c.key, c.stored));
        const std::string before = readFile(path);
        TAcqChannel restored(&m2, c.index, "Simulator", skDevice);
        restored.LoadProfile(&profile);
        EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();

        // Another setting stored, then the end: only that setting reaches the file.
        ASSERT_FALSE(restored.SetAccumulationCount(5));
        std::string expected = before;
        // The search starts at this channel's section header, so the same key of another channel
        // is not touched.
        const size_t at = expected.find("NAccumulations=1\n", expected.find("[" + s + "]"));
        ASSERT_NE(at, std::string::npos);
        // The line "NAccumulations=1\n" is 17 characters (14 for the key, 3 for "=1\n"), so
        // exactly that line is replaced.
        expected.replace(at, 17, "NAccumulations=5\n");
        EXPECT_EQ(readFile(path), expected);
        // The closing save must find nothing changed: no new write and no different bytes.
        const unsigned long writes = profile.WriteCount();
        restored.SaveProfile(&profile);
        EXPECT_EQ(profile.WriteCount(), writes);
        EXPECT_EQ(readFile(path), expected);

        if (!c.change) continue;
        c.change(restored);
        // After a real change, the store writes the new value in the program's own form.
        restored.StoreUserSettings();
        EXPECT_EQ(TIniFile(path).ReadString(s, c.key, "<none>"), c.written);
    }
}

// A module that ends writes the sections of all its channels in one replacement of the profile,
// not one for each key that changed.
TEST_F(SettingsTest, AModuleThatEndsWritesAllItsChannelsInOneReplacement)
{
    // The channel factory is swapped so AddChannel builds TAcqChannel, and it is set back after
    // the release.
    TIniFile profile(path);
    const KChannelFactory previous = KAcquisitionModule::SetChannelFactory(
        [](KAcquisitionModule* m, int i, const std::string& s, ChannelSourceKind k) -> std::unique_ptr<KAcqChannel> {
            return std::make_unique<TAcqChannel>(m, i, s, k);
        });
    auto* module = new QueueModule(&profile);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(module->AddChannel(skDevice, "Cam", i));
    const unsigned long before = profile.WriteCount();
    // Releasing the module writes all three channels' sections.
    module->Release(false);
    KAcquisitionModule::SetChannelFactory(previous);
    // Exactly one more write for the whole module.
    EXPECT_EQ(profile.WriteCount(), before + 1);
    EXPECT_EQ(TIniFile(path).ReadSections(),
              (std::vector<std::string>{"Device:Cam<0>", "Device:Cam<1>", "Device:Cam<2>"}));
}

// Resolvers are stubbed: only "Lamp" is a known curve and only "D1" a known delay calibration.
TEST_F(SettingsTest, NamesMissingFromTheDatabasesAreDroppedWithAMessage)
{
    KSpecSensData curve;
    auto previous = TAcqChannel::SetSensitivityResolver(
        [&](const std::string& n) { return n == "Lamp" ? &curve : nullptr; });
    auto previousDelay = TAcqChannel::SetDelayCalibrResolver([](const std::string& n) { return n == "D1"; });
    TIniFile profile(path);
    // The list holds a known name, an unknown one and an empty one. Only the unknown name is
    // dropped with a message; the empty name is kept without a lookup message.
    profile.WriteString(section(), "EQNames", "Lamp,Gone,,dummy");
    profile.WriteString(section(), "DelayCalibr", "D2");
    channel.LoadProfile(&profile);
    EXPECT_EQ(channel.EQNames, (std::vector<std::string>{"Lamp", ""}));
    EXPECT_EQ(channel.DelayCalibr, "");
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].text, "Device:Simulator<2>:\nCan't find \"Gone\"\nin the database! This spectral "
                                     "sensitivity curve\nwill be removed from the data acquisition channel.");
    EXPECT_EQ(dialogs.shown[1].text, "Device:Simulator<2>:\nCan't find \"D2\"\nin the delay calibrations database! The "
                                     "delay calibration\nwill be removed from the data acquisition channel.");
    // The previous resolvers are put back so other tests see the real databases.
    TAcqChannel::SetSensitivityResolver(previous);
    TAcqChannel::SetDelayCalibrResolver(previousDelay);
}

// Counts read from a damaged profile must not drive an allocation or a loop of that size.
TEST_F(SettingsTest, DamagedCountsAreBoundedBeforeAnythingIsAllocatedOrRead)
{
    TIniFile profile(path);
    const std::string s = section();
    // A sample count of 2147483647 is refused as out of memory. The channel is left with no data
    // and zero elements.
    profile.WriteString(s, "SpData_N_Samples", "2147483647");
    channel.LoadProfile(&profile);
    EXPECT_EQ(dialogs.lastText(), "Unable to setup Device:Simulator<2>!\nOut of memory.");
    EXPECT_EQ(channel.ChannelElements, 0);
    EXPECT_FALSE(channel.HasData());

    dialogs.shown.clear();
    profile.WriteInteger(s, "SpData_N_Samples", 100);
    profile.WriteInteger(s, "ChannelElements", 100);
    // The marker count claims 2147483647 but only Marker0 exists, so one marker is read.
    profile.WriteString(s, "MarkersCount", "2147483647");
    profile.WriteString(s, "Marker0", "M,10,600,1,2");
    profile.WriteString(s, "SpecCalibrCount", "2147483647");
    channel.LoadProfile(&profile);
    EXPECT_EQ(channel.Markers.Count(), 1);
    // Entries are bounded by the keys the section holds, each read as far as it goes.
    EXPECT_LE(channel.HotList.Count(), static_cast<int>(profile.ReadSection(s).size()));
}

// ---------------------------------------------------------------------------------------------
// Calibration records and the hot list

TEST_F(SettingsTest, CalibrationRecordRoundTripsUnderItsPrefix)
{
    // A record is saved under section "S" with index 3, so every key carries the "SpecCalibr3"
    // prefix.
    VyrCalibrData r;
    r.CalibrName = "Lamp, morning";
    r.ChannelElements = 2048;
    r.CustomCalibration = 1;
    r.CalibrXType = 0;
    r.CalibrB0 = 3.3e14;
    r.CalibrB1 = 4.3956043956044e10;
    r.Markers.Add(marker("K0", 22, 331, 0));
    r.EQNames = {"Lamp", "CCD QE"};
    r.DelayCalibr = "Stretcher";
    TIniFile profile(path);
    r.Save(&profile, "S", 3);
    EXPECT_EQ(profile.ReadSection("S"),
              (std::vector<std::string>{"SpecCalibr3CalibrName", "SpecCalibr3ChannelElements",
                                        "SpecCalibr3CustomCalibration", "SpecCalibr3CalibrXType", "SpecCalibr3CalibrB0",
                                        "SpecCalibr3CalibrB1", "SpecCalibr3CalibrB2", "SpecCalibr3MarkersCount",
                                        "SpecCalibr3Marker0", "SpecCalibr3EQNames", "SpecCalibr3DelayCalibr"}));
    // A record's curve list has no trailing "dummy", unlike the channel's own list.
    EXPECT_EQ(profile.ReadString("S", "SpecCalibr3EQNames", ""), "Lamp,\"CCD QE\"");

    VyrCalibrData back;
    back.Load(&profile, "S", 3);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(back.CalibrName, r.CalibrName);
    EXPECT_EQ(back.ChannelElements, 2048);
    EXPECT_EQ(back.CustomCalibration, 1);
    EXPECT_EQ(back.CalibrB0, 3.3e14);
    EXPECT_EQ(back.CalibrB1, 4.3956043956044e10);
    ASSERT_EQ(back.Markers.Count(), 1);
    // Units 0 survives the round trip rather than falling back to the default of 2.
    EXPECT_EQ(back.Markers[0]->Units, 0);
    EXPECT_EQ(back.EQNames, r.EQNames);
    EXPECT_EQ(back.DelayCalibr, "Stretcher");

    // Assign replaces the target's old marker and copies the markers as new objects. It also
    // copies the OnValidate callback, which then still reaches the source's captured flag.
    VyrCalibrData copy;
    copy.Markers.Add(marker("old", 1, 500));
    bool validated = false;
    back.OnValidate = [&](int, int, bool, double, double, double) { return validated = true; };
    copy.Assign(back);
    EXPECT_EQ(copy.Markers.Count(), 1);
    EXPECT_EQ(copy.Markers[0]->Name, "K0");
    EXPECT_NE(copy.Markers[0], back.Markers[0]);
    ASSERT_TRUE(copy.OnValidate);
    copy.OnValidate(1, 0, true, 0, 0, 0);
    EXPECT_TRUE(validated);
}

// Each bad entry gives one message and is skipped, and loading goes on with the next one.
TEST_F(SettingsTest, DamagedRecordEntriesAreReportedAndSkipped)
{
    TIniFile profile(path);
    profile.WriteInteger("S", "SpecCalibr0ChannelElements", 100);
    profile.WriteInteger("S", "SpecCalibr0CustomCalibration", 1);
    // CalibrXType 5 is unknown, which gives the first message.
    profile.WriteInteger("S", "SpecCalibr0CalibrXType", 5);
    profile.WriteInteger("S", "SpecCalibr0MarkersCount", 5);
    // With 100 elements, positions run from 0 to 99: B at 100 is out of range and removed. C's
    // value 1e101 is refused, and D has one field too many.
    profile.WriteString("S", "SpecCalibr0Marker0", "A,10,600,1,2");
    profile.WriteString("S", "SpecCalibr0Marker1", "B,100,600,1,2");
    profile.WriteString("S", "SpecCalibr0Marker2", "C,10,1e101,1,2");
    profile.WriteString("S", "SpecCalibr0Marker3", "D,10,600,1,2,extra");
    // E's unreadable visibility and its units of 9 fall back to visible and units 2, so E is kept.
    profile.WriteString("S", "SpecCalibr0Marker4", "E,10,600,x,9");
    VyrCalibrData r;
    r.Load(&profile, "S", 0);
    std::vector<std::string> texts;
    for (const auto& m : dialogs.shown) texts.push_back(m.text.toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"Unknown x-axis type.\nCannot setup calibration!",
                                               "Position of marker 'B' is out of range!\nThe marker will be deleted.",
                                               "Value of marker 'C' is invalid!\nThe marker will be deleted.",
                                               "Invalid profile record for marker #3 !\nSkipped."}));
    ASSERT_EQ(r.Markers.Count(), 2);
    EXPECT_EQ(r.Markers[1]->Name, "E");
    EXPECT_TRUE(r.Markers[1]->Visible);
    EXPECT_EQ(r.Markers[1]->Units, 2);

    // An empty record reads only its name.
    profile.WriteString("S", "SpecCalibr1CalibrName", "Empty");
    profile.WriteInteger("S", "SpecCalibr1CustomCalibration", 7);
    dialogs.shown.clear();
    VyrCalibrData empty;
    empty.Load(&profile, "S", 1);
    EXPECT_EQ(empty.CalibrName, "Empty");
    EXPECT_EQ(empty.CustomCalibration, 0);
    EXPECT_TRUE(dialogs.shown.empty());
}

// The count says 2 but only entry 0 has keys, so entry 1 loads as an empty record.
TEST_F(SettingsTest, HotListReadsAsManyEntriesAsItsCountSays)
{
    TIniFile profile(path);
    profile.WriteInteger("S", "SpecCalibrCount", 2);
    profile.WriteString("S", "SpecCalibr0CalibrName", "Zeta");
    profile.WriteInteger("S", "SpecCalibr0ChannelElements", 10);
    TCalibrationsList list;
    list.LoadFromProfile(&profile, "S");
    ASSERT_EQ(list.Count(), 2);
    // Sorted by name: the empty name first.
    EXPECT_EQ(list.Entry(0)->CalibrName, "");
    EXPECT_EQ(list.Entry(0)->CustomCalibration, 0);
    EXPECT_EQ(list.Entry(1)->CalibrName, "Zeta");

    TIniFile out(dir.filePath("out.ini").toStdString());
    // Saving numbers the entries in sorted order, so "Zeta" is written at index 1.
    list.SaveToProfile(&out, "T");
    EXPECT_EQ(out.ReadInteger("T", "SpecCalibrCount", 0), 2);
    EXPECT_EQ(out.ReadString("T", "SpecCalibr1CalibrName", ""), "Zeta");
}

} // namespace

// A calibration file's markers and a channel's hot list are read in time linear in their size:
// each key is found at once, not by a walk through its section. Counted in the profile lines gone
// through.
TEST_F(SettingsTest, CalibrationFileMarkersReadInLinearTime)
{
    withData(1024);
    // The lambda loads a file with n markers and returns how many profile lines were visited.
    // ExpectLinear judges how that count grows with n.
    scaling::ExpectLinear(
        [this](int n) {
            // A separate file for each size, so no run reads another run's markers.
            const std::string file = dir.filePath(QString("markers%1.scl").arg(n)).toStdString();
            std::ofstream(file) << reader_inputs::CalibrationFileWithMarkers(n, 1024);
            // LinesVisited is a running total, so the lines for one load are the difference across
            // it.
            const unsigned long long before = TIniFile::LinesVisited();
            channel.LoadCalibrationFile(file);
            EXPECT_EQ(channel.Markers.Count(), n);
            return static_cast<double>(TIniFile::LinesVisited() - before);
        },
        2000, "lines");
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
}

TEST_F(SettingsTest, HotListReadsInLinearTime)
{
    // The same measure for a hot list of n entries read from one profile section.
    scaling::ExpectLinear(
        [this](int n) {
            const std::string file = dir.filePath(QString("hot%1.ini").arg(n)).toStdString();
            std::ofstream(file) << reader_inputs::HotList(n);
            TIniFile profile(file);
            const unsigned long long before = TIniFile::LinesVisited();
            TCalibrationsList list;
            list.LoadFromProfile(&profile, "S");
            EXPECT_EQ(list.Count(), n);
            // The last entry must hold both of its markers, which shows every entry was read in
            // full.
            EXPECT_EQ(list.Entry(n - 1)->Markers.Count(), 2);
            return static_cast<double>(TIniFile::LinesVisited() - before);
        },
        100, "lines");
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
}

