/*
 * Tests the text form of import formats and the store that loads one format per record from a
 * profile section. ImportFormatToText writes ten numbers in the C locale, and ImportFormatFromText
 * returns how many leading fields it converted. KSpImpFormats::SetupFormats reads each record's
 * key and falls back to a default text; FlushFormats ends the request by writing back only formats
 * whose numbers changed, then empties the store. Errors show up as message boxes captured by
 * ScriptedDialogs, and each fixture works on a profile file in its own temporary directory.
 */
#include "Dialogs.h"
#include "IniFile.h"
#include "SpImpFormats.h"

#include <QTemporaryDir>
#include <clocale>
#include <fstream>
#include <gtest/gtest.h>

namespace {

TEST(ImportFormatText, WritesTheTenNumbersInTheCLocale)
{
    // Doubles are written with six significant digits, so -123456789 becomes -1.23457e+08 and
    // 29979000000 becomes 2.9979e+10.
    EXPECT_EQ(ImportFormatToText(LMVN_DEFAULT_FORMAT), "1 2 3 1 0 0 4 0 0 1e-09");
    lmvn_ascii_import_format f = LMVN_DEFAULT_FORMAT;
    f.x_type = 0;
    f.x_column = 0;
    f.a = 0.5;
    f.b = -123456789.0;
    f.multiplier = 29979000000.0;
    const std::string expected = "0 0 3 1 0 0 4 0.5 -1.23457e+08 2.9979e+10";
    EXPECT_EQ(ImportFormatToText(f), expected);

    const std::string before = std::setlocale(LC_ALL, nullptr);
    // Needs the de_DE.UTF-8 locale installed, since it uses a decimal comma; both writing and
    // reading must still use a point under it.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    const std::string german = ImportFormatToText(f);
    lmvn_ascii_import_format g{};
    const int scanned = ImportFormatFromText("0 0 3 1 0 0 4 0.5 -1.5e8 2.9979e+10", g);
    // The locale is restored right after the two calls so that nothing else runs under it;
    // LC_NUMERIC is then set to C whatever the saved setting held.
    std::setlocale(LC_ALL, before.c_str());
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(german, expected);
    EXPECT_EQ(scanned, 10);
    EXPECT_DOUBLE_EQ(g.a, 0.5);
    EXPECT_DOUBLE_EQ(g.b, -1.5e8);
}

struct ScanCase {
    const char* text;
    int fields;
};

class ImportFormatScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ImportFormatScan, CountsTheFieldsConverted)
{
    lmvn_ascii_import_format f{};
    EXPECT_EQ(ImportFormatFromText(GetParam().text, f), GetParam().fields) << GetParam().text;
}

// Counting stops at the first field that fails: in "3.5" the integer read takes 3 and the next
// read fails on ".5", giving 3; leading spaces and trailing junk are ignored, and signs and an
// uppercase E are accepted.
INSTANTIATE_TEST_SUITE_P(Texts, ImportFormatScan,
                         ::testing::Values(ScanCase{"1 2 3 1 0 0 4 0 0 1e-09", 10}, ScanCase{"  1 2 3 1 0 0 4 0 0 1e-09 junk", 10},
                                           ScanCase{"1 2 3 1 0 0 4 0 0", 9}, ScanCase{"", 0}, ScanCase{"x 2 3", 0},
                                           ScanCase{"1 2 3.5 1 0 0 4 0 0 1", 3}, ScanCase{"1 2 3 1 0 0 4 0 zero 1", 8},
                                           ScanCase{"+1 -2 3 1 0 0 4 +0.5 -0 1E-9", 10}));

// Each test gets its own temporary profile and three named records, whose names become the keys in
// the section.
struct FormatsFixture : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<TIniFile> profile;
    ScriptedDialogs dialogs;
    lmvn_data records[3];
    const std::string section = "Lumivane.ASCII.Import.Formats";

    FormatsFixture()
    {
        profile = std::make_unique<TIniFile>(dir.filePath("morva.ini").toStdString());
        lmvn_init(records, 3);
        records[0].name = "Main";
        records[1].name = "Reference";
        records[2].name = "Signal";
    }
};

TEST_F(FormatsFixture, MissingKeyTakesTheDefaultSilently)
{
    KSpImpFormats formats;
    ASSERT_TRUE(formats.SetupFormats(3, records, profile.get(), section, LMVN_DEFAULT_IMPORT_FORMAT));
    EXPECT_TRUE(dialogs.shown.empty());
    ASSERT_EQ(formats.Count(), 3);
    const lmvn_ascii_import_format* f = formats.GetImportFormat(2);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->x_column, 2);
    EXPECT_EQ(f->data_row, 4);
    EXPECT_DOUBLE_EQ(f->multiplier, 1e-9);
    EXPECT_NE(f->delimiters, nullptr);  // the validity check supplies the default set
    // Indices outside 0 to Count()-1 return null.
    EXPECT_EQ(formats.GetImportFormat(-1), nullptr);
    EXPECT_EQ(formats.GetImportFormat(3), nullptr);

    // Ending the request writes each format that changed under its record's name; the defaults
    // that nobody changed stay unwritten.
    formats.GetImportFormat(2)->data_row = 5;
    formats.FlushFormats();
    // Flushing also empties the store, so a new SetupFormats is needed before the formats are used
    // again.
    EXPECT_EQ(formats.Count(), 0);
    EXPECT_EQ(profile->ReadSection(section), (std::vector<std::string>{"Signal"}));
    EXPECT_EQ(profile->ReadString(section, "Signal", ""), "1 2 3 1 0 0 5 0 0 1e-09");
}

// Records written otherwise than the program writes them hold the same ten numbers: the end of a
// request leaves them as they stand, also a number with more digits than the program writes,
// which it would round. A record whose numbers changed is written.
TEST_F(FormatsFixture, ARecordWrittenAnotherWayIsNoChangeUntilItsNumbersChange)
{
    // Each text parses to ten numbers but differs from what ImportFormatToText would write: extra
    // zeros, signs, an uppercase E, a double space, a trailing word, and 0.1234567, which writing
    // rounds to 0.123457.
    const std::pair<const char*, const char*> stored[] = {
        {"Main", "1 2 3 1 0 0 4 0.0 0 1.0e-9"},
        {"Reference", "+0 0 5 2 1 3 6 0.1234567 -2.5E3 1e12"},
        {"Signal", "1  02 3 1 0 0 4 0 0 1e-09 nm"},
    };
    for (const auto& [name, text] : stored) ASSERT_TRUE(profile->WriteString(section, name, text));
    const std::string path = profile->FileName();
    auto bytes = [&path] {
        std::ifstream f(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    const std::string before = bytes();
    // Two passes over the same file: with no change its bytes must stay identical; with Reference
    // changed, only that key is rewritten in the program's form and the other two keep their text.
    for (const bool change : {false, true}) {
        SCOPED_TRACE(change ? "a record changed" : "nothing changed");
        KSpImpFormats formats;
        ASSERT_TRUE(formats.SetupFormats(3, records, profile.get(), section, LMVN_DEFAULT_IMPORT_FORMAT));
        EXPECT_TRUE(dialogs.shown.empty());
        // The value is read at full precision, not at the six digits that writing keeps.
        EXPECT_EQ(formats.GetImportFormat(1)->a, 0.1234567);
        if (change) formats.GetImportFormat(1)->data_row = 7;
        formats.FlushFormats();
        if (!change) {
            EXPECT_EQ(bytes(), before);
            continue;
        }
        EXPECT_EQ(TIniFile(path).ReadString(section, "Reference", ""), "0 0 5 2 1 3 7 0.123457 -2500 1e+12");
        EXPECT_EQ(TIniFile(path).ReadString(section, "Main", ""), stored[0].second);
        EXPECT_EQ(TIniFile(path).ReadString(section, "Signal", ""), stored[2].second);
    }
}

TEST_F(FormatsFixture, IncompleteRecordWarnsAndTakesTheDefault)
{
    // Nine fields make Main incomplete, so it is warned about once and takes the default, while
    // the ten-field Reference loads as written; only two records are set up, so Signal is never
    // read.
    profile->WriteString(section, "Main", "1 2 3 1 0 0 4 0 0");
    profile->WriteString(section, "Reference", "0 0 5 2 1 3 6 0 0 1e+12");
    KSpImpFormats formats;
    ASSERT_TRUE(formats.SetupFormats(2, records, profile.get(), section, LMVN_DEFAULT_IMPORT_FORMAT));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text,
              "Invalid initialization file record\nfor Main spectrum import format.\nDefault initial values will be used.");
    EXPECT_EQ(dialogs.shown[0].type, MsgType::Error);
    EXPECT_EQ(formats.GetImportFormat(0)->x_column, 2);
    const lmvn_ascii_import_format* ref = formats.GetImportFormat(1);
    EXPECT_EQ(ref->x_type, 0);
    EXPECT_EQ(ref->x_column, 0);
    EXPECT_EQ(ref->y_column, 5);
    EXPECT_EQ(ref->a_row, 1);
    EXPECT_EQ(ref->b_row, 3);
    EXPECT_DOUBLE_EQ(ref->multiplier, 1e12);
}

TEST_F(FormatsFixture, CompleteButInvalidRecordFailsTheRequest)
{
    // Differs from the default only in an x column of 0, which makes the record invalid: the whole
    // setup fails, the store stays empty and drops its profile, and nothing is written.
    profile->WriteString(section, "Main", "1 0 3 1 0 0 4 0 0 1e-09");
    KSpImpFormats formats;
    EXPECT_FALSE(formats.SetupFormats(3, records, profile.get(), section, LMVN_DEFAULT_IMPORT_FORMAT));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Invalid import format\nfor Main spectrum.\n");
    EXPECT_EQ(formats.Count(), 0);
    EXPECT_EQ(formats.Profile(), nullptr);
    // The bad record is neither replaced nor joined by others.
    EXPECT_EQ(profile->ReadString(section, "Main", ""), "1 0 3 1 0 0 4 0 0 1e-09");
    EXPECT_EQ(profile->ReadString(section, "Reference", "absent"), "absent");
}

TEST_F(FormatsFixture, BadDefaultAndBadArguments)
{
    KSpImpFormats formats;
    // A two-number default is reported as a bad default for the first record; zero records, a null
    // record array or an empty default then fail with no message, since the count stays at one.
    EXPECT_FALSE(formats.SetupFormats(1, records, nullptr, "", "1 2"));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Invalid default format record\nfor Main spectrum import.\n");
    EXPECT_FALSE(formats.SetupFormats(0, records, profile.get(), section, LMVN_DEFAULT_IMPORT_FORMAT));
    EXPECT_FALSE(formats.SetupFormats(1, nullptr, profile.get(), section, LMVN_DEFAULT_IMPORT_FORMAT));
    EXPECT_FALSE(formats.SetupFormats(1, records, profile.get(), section, ""));
    EXPECT_EQ(dialogs.shown.size(), 1u);

    // Without a profile the formats come from the default and nothing is stored.
    ASSERT_TRUE(formats.SetupFormats(1, records, nullptr, section, LMVN_DEFAULT_IMPORT_FORMAT));
    formats.FlushFormats();
    EXPECT_FALSE(profile->SectionExists(section));
}

TEST_F(FormatsFixture, InvalidFormatIsNeverStored)
{
    KSpImpFormats formats;
    ASSERT_TRUE(formats.SetupFormats(1, records, profile.get(), section, LMVN_DEFAULT_IMPORT_FORMAT));
    lmvn_ascii_import_format bad = LMVN_DEFAULT_FORMAT;
    bad.data_row = 0;
    // StoreToProfile refuses a format with data row 0 without writing anything, while a valid
    // format is written in the program's text form.
    formats.StoreToProfile("Main", &bad);
    EXPECT_EQ(profile->ReadString(section, "Main", "absent"), "absent");
    lmvn_ascii_import_format good = *formats.GetImportFormat(0);
    good.data_row = 5;
    formats.StoreToProfile("Main", &good);
    EXPECT_EQ(profile->ReadString(section, "Main", ""), "1 2 3 1 0 0 5 0 0 1e-09");
}

}  // namespace
