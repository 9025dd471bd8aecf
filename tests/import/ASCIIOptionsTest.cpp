/*
 * Tests the ASCII import format dialog and the per-record format store that shows it. SetFormat
 * fills the radio groups and number fields from an lmvn_ascii_import_format and refuses invalid
 * input, GetFormat reads the fields back, and ValidateInput refuses OK with an error message.
 * KSpImpFormats::AskUserFormat runs the dialog through its replaceable ExecDialog hook, so tests
 * edit fields and pick accept or reject without a user. ScriptedDialogs records each message box
 * and supplies queued answers, so tests check messages instead of showing them.
 */
#include "ASCIIOptions.h"
#include "Dialogs.h"
#include "IniFile.h"
#include "KNumInput.h"
#include "RadioGroup.h"
#include "SpImpFormats.h"

#include <QCheckBox>
#include <QLabel>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

struct OptionsFixture : ::testing::Test {
    // Records every message box the dialog raises during the test.
    ScriptedDialogs dialogs;
    TASCIIOptions dlg;
    lmvn_ascii_import_format f = LMVN_DEFAULT_FORMAT;
};

// Default format traced: x type index 1, unit index 0 ("nm") with multiplier 1e-9 and the
// multiplier field disabled; source index 1 is the explicit column, so only A shows, labelled as
// the column and holding 2.
TEST_F(OptionsFixture, DefaultFormatShowsWavelengthInNanometresFromColumnTwo)
{
    ASSERT_TRUE(dlg.SetFormat(&f));
    EXPECT_EQ(dlg.XTypeRG->ItemIndex(), 1);
    EXPECT_EQ(dlg.XUnitsRG->ItemIndex(), 0);
    EXPECT_EQ(dlg.XUnitsRG->Item(0), "nm");
    EXPECT_EQ(dlg.XUnitsRG->Item(1), QString::fromUtf8("\xC2\xB5"));
    EXPECT_DOUBLE_EQ(dlg.MetricMultInput->GetValue(), 1e-9);
    EXPECT_FALSE(dlg.MetricMultInput->isEnabled());
    EXPECT_EQ(dlg.XValuesSourceRG->ItemIndex(), 1);
    EXPECT_EQ(dlg.XDataInputRG->ItemIndex(), 0);
    EXPECT_FALSE(dlg.XDataInputRG->isEnabled());
    EXPECT_EQ(dlg.ARowLab->text(), "X values column No. :");
    EXPECT_EQ(dlg.AInput->GetValue(), 2);
    EXPECT_TRUE(dlg.BInput->isHidden());
    EXPECT_EQ(dlg.YValColumnInput->GetValue(), 3);
    EXPECT_EQ(dlg.CommentRowInput->GetValue(), 1);
    EXPECT_EQ(dlg.DBlockStartInput->GetValue(), 4);

    // A refused format leaves the fields as the last accepted one set them, so the Y column still
    // reads 3.
    lmvn_ascii_import_format bad = f;
    bad.y_column = 0;
    EXPECT_FALSE(dlg.SetFormat(&bad));
    EXPECT_FALSE(dlg.SetFormat(nullptr));
    EXPECT_EQ(dlg.YValColumnInput->GetValue(), 3);
}

// With x type 0 the unit list is relabelled, so index 1 reads cm-1 and GetFormat writes its
// multiplier, 29979000000, which the text form shows as 2.9979e+10.
TEST_F(OptionsFixture, UnitIsRecognisedByTheMultiplierAsTheFieldShowsIt)
{
    ASSERT_TRUE(dlg.SetFormat(&f));
    dlg.XTypeRG->SetItemIndex(0);
    dlg.XUnitsRG->SetItemIndex(1);
    EXPECT_EQ(dlg.XUnitsRG->Item(1), "cm-1");
    lmvn_ascii_import_format out = f;
    dlg.GetFormat(&out);
    EXPECT_EQ(out.x_type, 0);
    EXPECT_DOUBLE_EQ(out.multiplier, 29979000000.0);
    EXPECT_EQ(ImportFormatToText(out), "0 2 3 1 0 0 4 0 0 2.9979e+10");

    // A fresh dialog maps the stored multiplier back to the same unit index.
    TASCIIOptions again;
    ASSERT_TRUE(again.SetFormat(&out));
    EXPECT_EQ(again.XUnitsRG->ItemIndex(), 1);

    // Written by hand with every digit, it no longer matches what the field shows.
    out.multiplier = 29979245800.0;
    ASSERT_TRUE(again.SetFormat(&out));
    EXPECT_EQ(again.XUnitsRG->ItemIndex(), 2);
    EXPECT_TRUE(again.MetricMultInput->isEnabled());
    // Matching is relative: 1e12 against 1e12 plus one part in 1e11 matches, while zero against
    // zero does not.
    EXPECT_TRUE(TASCIIOptions::MultipliersMatch(1e12, 1e12 * (1 + 1e-11)));
    EXPECT_FALSE(TASCIIOptions::MultipliersMatch(0, 0));
}

TEST_F(OptionsFixture, FormulaSourcesRoundTrip)
{
    // In text and initializer order the fields are x type, x column, y column, comment row, a row,
    // b row, data row, a, b, multiplier, delimiters; x column 0 selects the formula source, with
    // coefficients read from rows 2 and 3.
    lmvn_ascii_import_format rows{0, 0, 2, 1, 2, 3, 5, 0, 0, 1e12, nullptr};
    ASSERT_TRUE(dlg.SetFormat(&rows));
    EXPECT_EQ(dlg.XValuesSourceRG->ItemIndex(), 0);
    EXPECT_EQ(dlg.XDataInputRG->ItemIndex(), 0);
    EXPECT_EQ(dlg.ARowLab->text(), "Coefficient A row No. :");
    EXPECT_EQ(dlg.BRowLab->text(), "Coefficient B row No. :");
    lmvn_ascii_import_format out{};
    dlg.GetFormat(&out);
    EXPECT_EQ(ImportFormatToText(out), "0 0 2 1 2 3 5 0 0 1e+12");

    // A and B rows of 0, with values 0.25 and -3, select manual coefficients, which relabels A
    // from a row to a value.
    lmvn_ascii_import_format manual{0, 0, 2, 1, 0, 0, 5, 0.25, -3, 1e12, nullptr};
    ASSERT_TRUE(dlg.SetFormat(&manual));
    EXPECT_EQ(dlg.XDataInputRG->ItemIndex(), 1);
    EXPECT_EQ(dlg.ARowLab->text(), "Coefficient A value :");
    dlg.GetFormat(&out);
    EXPECT_EQ(ImportFormatToText(out), "0 0 2 1 0 0 5 0.25 -3 1e+12");
}

// What is typed in A is kept separately for each source, so switching back restores 4 for the rows
// and 7 for the column instead of carrying one text across.
TEST_F(OptionsFixture, SwitchingTheSourceBackRestoresWhatWasTyped)
{
    lmvn_ascii_import_format rows{0, 0, 2, 1, 2, 3, 5, 0, 0, 1e12, nullptr};
    ASSERT_TRUE(dlg.SetFormat(&rows));
    dlg.AInput->setText("4");
    dlg.XValuesSourceRG->SetItemIndex(1);  // explicit column
    dlg.AInput->setText("7");
    dlg.XValuesSourceRG->SetItemIndex(0);  // back to the rows
    EXPECT_EQ(dlg.AInput->GetValue(), 4);
    dlg.XValuesSourceRG->SetItemIndex(1);
    EXPECT_EQ(dlg.AInput->GetValue(), 7);
}

struct RuleCase {
    int source;  // 1 explicit column, 0 formula
    int input;   // 0 from file, 1 manual
    int comment, data, y;
    const char* a;
    const char* b;
    const char* message;  // empty: valid
};

class OptionsRules : public OptionsFixture, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(OptionsRules, RefuseOkWithTheirMessage)
{
    const RuleCase& c = GetParam();
    ASSERT_TRUE(dlg.SetFormat(&f));
    dlg.XTypeRG->SetItemIndex(0);
    dlg.XValuesSourceRG->SetItemIndex(c.source);
    if (c.source == 0) dlg.XDataInputRG->SetItemIndex(c.input);
    dlg.CommentRowInput->setText(QString::number(c.comment));
    dlg.DBlockStartInput->setText(QString::number(c.data));
    dlg.YValColumnInput->setText(QString::number(c.y));
    dlg.AInput->setText(c.a);
    dlg.BInput->setText(c.b);
    dialogs.answers.push_back(mrNo);  // a field's own question: keep the text
    const bool ok = dlg.ValidateInput();
    EXPECT_EQ(ok, std::string(c.message).empty());
    if (!ok) {
        ASSERT_FALSE(dialogs.shown.empty());
        // The message only has to begin with the expected text, so find must return 0; the A-value
        // case, for example, goes on past "greater than".
        EXPECT_EQ(dialogs.lastText().toStdString().find(c.message), 0u) << dialogs.lastText().toStdString();
        EXPECT_EQ(dialogs.shown.back().type, MsgType::Error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsRules,
    ::testing::Values(
        RuleCase{1, 0, 1, 1, 3, "2", "1", "Comment line row must be lesser than data block start row."},
        RuleCase{1, 0, 1, 4, 3, "3", "1", "Columns for X and Y values must be different."},
        RuleCase{1, 0, 1, 4, 3, "2", "1", ""},
        // A column number with a decimal comma would read as its whole part.
        RuleCase{1, 0, 1, 4, 3, "3,5", "1", "X values column No. :\nInvalid input format of a number."},
        RuleCase{0, 0, 1, 4, 3, "4", "2", "Coefficient A row must be lesser than data block start row."},
        RuleCase{0, 0, 1, 4, 3, "2", "5", "Coefficient B row must be lesser than data block start row."},
        RuleCase{0, 0, 1, 4, 3, "2", "2", "Coefficient A and B must be in different rows."},
        RuleCase{0, 0, 1, 4, 3, "1", "2", "Coefficient A and comment line must be in different rows."},
        RuleCase{0, 0, 1, 4, 3, "2", "1", "Coefficient B and comment line must be in different rows."},
        RuleCase{0, 0, 1, 4, 3, "2", "3", ""},
        // Manual coefficients: B = 0 is a plain offset, A = 0 is refused by its field.
        RuleCase{0, 1, 1, 4, 3, "0.5", "0", ""},
        RuleCase{0, 1, 1, 4, 3, "0", "2", "Coefficient A value :\nThe absolute value must be greater than"}));

// Three records share one profile section: accepting with Apply to all writes the edited format
// under every record name and returns 2, a plain accept returns 1 and changes only the edited
// record, and a rejection or an index past the last record returns 0.
TEST(OptionsAsk, ApplyToAllCopiesAndStoresEveryRecord)
{
    ScriptedDialogs dialogs;
    QTemporaryDir dir;
    TIniFile profile(dir.filePath("morva.ini").toStdString());
    lmvn_data records[3];
    lmvn_init(records, 3);
    records[0].name = "Main";
    records[1].name = "Reference";
    records[2].name = "Signal";
    const std::string section = "Lumivane.ASCII.Import.Formats";
    KSpImpFormats formats;
    ASSERT_TRUE(formats.SetupFormats(3, records, &profile, section, LMVN_DEFAULT_IMPORT_FORMAT));

    QString captionWhileShown;
    // The hook takes the place of the modal exec, so it runs while the caption carries the
    // record's name; afterwards the caption goes back to the bare title.
    formats.ExecDialog = [&](TASCIIOptions* d) {
        captionWhileShown = d->windowTitle();
        d->YValColumnInput->setText("5");
        d->ApplyToAllCB->setChecked(true);
        return int(QDialog::Accepted);
    };
    EXPECT_EQ(formats.AskUserFormat(1), 2);
    EXPECT_EQ(captionWhileShown, "Reference Spectrum ASCII Import Format");
    EXPECT_EQ(formats.OptionsDlg()->windowTitle(), "Spectrum ASCII Import Format");
    for (const char* name : {"Main", "Reference", "Signal"}) {
        EXPECT_EQ(profile.ReadString(section, name, ""), "1 2 5 1 0 0 4 0 0 1e-09") << name;
        EXPECT_EQ(formats.GetImportFormat(0)->y_column, 5);
    }

    // Without "Apply to all" only the edited record changes; cancelling changes nothing.
    formats.ExecDialog = [&](TASCIIOptions* d) {
        d->YValColumnInput->setText("6");
        d->ApplyToAllCB->setChecked(false);
        return int(QDialog::Accepted);
    };
    EXPECT_EQ(formats.AskUserFormat(2), 1);
    EXPECT_EQ(formats.GetImportFormat(2)->y_column, 6);
    EXPECT_EQ(formats.GetImportFormat(0)->y_column, 5);
    formats.ExecDialog = [](TASCIIOptions* d) {
        d->YValColumnInput->setText("7");
        return int(QDialog::Rejected);
    };
    EXPECT_EQ(formats.AskUserFormat(0), 0);
    EXPECT_EQ(formats.GetImportFormat(0)->y_column, 5);
    // Index 3 is past the three records, and it is refused without any message box.
    EXPECT_EQ(formats.AskUserFormat(3), 0);
    EXPECT_TRUE(dialogs.shown.empty());
}

}  // namespace

namespace {

// With MORVA_CHART_SNAPSHOTS set, the dialog on the default format is saved as a picture there.
TEST(OptionsLook, DefaultFormatSnapshot)
{
    TASCIIOptions dlg;
    lmvn_ascii_import_format f = LMVN_DEFAULT_FORMAT;
    ASSERT_TRUE(dlg.SetFormat(&f));
    // The prefix is put in front of the fixed title; the picture is saved only when the
    // environment variable names a folder, so the test passes without it.
    dlg.SetCaptionPrefix("Main ");
    EXPECT_EQ(dlg.windowTitle(), "Main Spectrum ASCII Import Format");
    if (const char* dir = std::getenv("MORVA_CHART_SNAPSHOTS")) {
        dlg.show();
        dlg.grab().save(QString(dir) + "/format_dialog.png");
    }
}

}  // namespace
