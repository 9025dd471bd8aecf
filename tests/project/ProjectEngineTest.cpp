// Projects with the real engine and the real annotation editor: what is saved comes back bit for bit.
#include "Annotation.h"
#include "Dialogs.h"
#include "ProjectFile.h"
#include "RtfCodec.h"
#include "fme.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextList>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// Returns the whole file as raw bytes, or an empty string when it cannot be opened, so a missing
// file compares unequal to any non-empty expectation.
std::string readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QByteArray b = f.readAll();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// ASSERT_TRUE can only return from a void function, which is why this helper returns nothing; if
// the open fails the test is marked failed and nothing is written.
void writeFile(const QString& path, const std::string& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data.data(), static_cast<qint64>(data.size()));
}

// An empty slot carries the time of the engine's last reset, which a project does not restore: the
// reset that reading a project begins with sets it. Pinned, so that a read in a later second than
// the reset before the first save does not show as a difference in the bytes.
void pinEmptySlotTimes()
{
    for (lmvn_data& r : fme_spec_source)
        if (r.n_samples == 0) r.time_stamp = 1700000000;
}

// A Gaussian spectrum around `centre` (Hz), on a linear or a tabulated axis.
void putSpectrum(int slot, double centre, bool table, const char* comment)
{
    lmvn_data r;
    lmvn_init(&r, 1);
    // There are 64 samples 1e12 Hz apart, centred on `centre`: for 3.75e14 the axis starts at x0 =
    // 3.75e14 - 32e12 = 3.43e14, and the linear axis ends at 3.43e14 + 63e12 = 4.06e14.
    const int n = 64;
    r.n_samples = n;
    r.y = static_cast<double*>(std::malloc(sizeof(double) * n));
    double step = 1e12;
    double x0 = centre - step * n / 2;
    if (table) {
        r.x_mode = LMVN_XMODE_TABLE;
        r.x_scale.x = static_cast<double*>(std::malloc(sizeof(double) * n));
        // The quadratic term makes the tabulated spacing grow with i, so no slope and offset can
        // describe the axis; at i = 63 it adds 0.01 * 3969 * 1e12, about 3.97e13 Hz.
        for (int i = 0; i < n; ++i) r.x_scale.x[i] = x0 + step * i + step * 0.01 * i * i;
    } else {
        // A linear axis is stored as a slope (a) and an offset (b) instead of a table.
        r.x_scale.c.a = step;
        r.x_scale.c.b = x0;
    }
    for (int i = 0; i < n; ++i) {
        // d is zero at i = 32, so the peak is exp(0) = 1 plus a ripple of 0.001 * (32 % 3) =
        // 0.002; the ripple of period three makes neighbouring values differ, so a shifted or
        // swapped sample changes the bytes.
        double d = (i - n / 2.0) / 8.0;
        r.y[i] = std::exp(-d * d) + 0.001 * (i % 3);
    }
    if (comment) {
        r.comment = static_cast<char*>(std::malloc(std::strlen(comment) + 1));
        std::strcpy(r.comment, comment);
    }
    // fme_set_spec must report 1; a failed ASSERT here only leaves this helper, and the calling
    // test carries on.
    ASSERT_EQ(fme_set_spec(&r, slot, 1), 1);
    lmvn_free(&r, 1);
}

// Every parameter away from its default.
void setParameters()
{
    fme_spec_analysis a{1, 0, 0.15, 0.35, 2, 0.3};
    fme_set_spec_analysis(&a);
    fme_resolution res{3.5, 1024};
    fme_set_resolution(&res);
    fme_set_interp_method(1);
    fme_set_ref_alignment(0, 1);
    fme_cplx_options c{0, 0, 1, 0.25, 0};
    fme_set_cplx_options(&c);
    fme_set_trunc_level(0.2);
    fme_iac iac{0, 17};
    fme_set_iac(&iac);
    fme_set_shear_source(0, 1, 0, 1, 1500, 0.45, 0.5, 0, 42.5);
    fme_set_delay_source(0, 0, 1.25e-12);
    fme_set_delay_calibr(100.5, 2e-13, -3e-28);
    fme_ref_not_shg = 1;
    fme_set_spec_center(FME_SPEC_SRC_MAIN, 3.74e14, 0);
}

// The engine's state as the project stores it, field by field.
struct Snapshot {
    // d holds the double parameters, i the integer ones, and spectra the byte string of each slot
    // in slot order; the defaulted == compares them element by element, so the order of the lists
    // matters.
    std::vector<double> d;
    std::vector<int> i;
    std::vector<std::string> spectra;
    bool operator==(const Snapshot&) const = default;
};

std::string spectrumBytes(int slot)
{
    const lmvn_data* r = fme_get_spec(slot);
    // A slot with no record yields "undefined", so a missing record is told apart from one with
    // zero samples.
    if (!r) return "undefined";
    std::string s;
    auto put = [&](const void* p, size_t n) { s.append(static_cast<const char*>(p), n); };
    put(&r->x_type, 4);
    put(&r->x_mode, 4);
    put(&r->n_samples, 4);
    // An empty slot carries the time of the last reset, which a project has no reason to keep.
    int32_t stamp = r->n_samples > 0 ? static_cast<int32_t>(r->time_stamp) : 0;
    put(&stamp, 4);
    if (r->comment) s += r->comment;
    // The '|' marks where the comment text ends and the sample bytes begin.
    s += '|';
    // The samples are compared as raw bytes, so the check is bit for bit: values that compare
    // equal as doubles but differ in bits, such as 0.0 and -0.0, still count as a difference.
    put(r->y, sizeof(double) * static_cast<size_t>(r->n_samples));
    // A tabulated axis contributes n_samples doubles; a linear one contributes only its two
    // coefficients.
    if (r->x_mode == LMVN_XMODE_TABLE) put(r->x_scale.x, sizeof(double) * static_cast<size_t>(r->n_samples));
    else {
        put(&r->x_scale.c.a, 8);
        put(&r->x_scale.c.b, 8);
    }
    return s;
}

Snapshot snapshot()
{
    Snapshot s;
    // Equality is positional, so both snapshots being compared must list the fields in this same
    // order.
    s.d = {fme_change_tolerance, fme_eff_range_cutoff, fme_eff_range_overhead, fme_center_at_width,
           fme_resolution_factor, fme_unwrap_threshold, fme_cplx_reserved, fme_trunc_level, fme_shear_manual,
           fme_grooves_per_mm, fme_grating_spacing, fme_in_angle, fme_slab_length, fme_delay_manual,
           fme_delay_calibr[0], fme_delay_calibr[1], fme_delay_calibr[2], fme_slot_params[0].center};
    s.i = {fme_assume_no_bias, fme_eff_range_method, fme_center_method, fme_min_resolution, fme_interp_method,
           fme_remove_bias, fme_filter_main, fme_align_none, fme_align_smart, fme_ref_not_shg, fme_iac_enabled,
           fme_iac_samples, fme_shear_from_replicas, fme_shear_from_stretcher, fme_stretcher_type,
           fme_slab_material, fme_delay_from_ref, fme_delay_from_calibr, fme_use_reference,
           fme_manual_center[0], fme_manual_center[1]};
    for (int slot = 0; slot < FME_SPEC_SRC_TOTAL; ++slot) s.spectra.push_back(spectrumBytes(slot));
    return s;
}

class ProjectEngineTest : public ::testing::Test {
protected:
    // fme_init and fme_done bracket each test, and fme_reset starts it from the engine's defaults.
    // Only the annotation hooks of Engine() are replaced, so the annotation goes through the real
    // editor's RTF writer and reader.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        fme_init();
        fme_reset();
        TProjectHooks h = TProjectHooks::Engine();
        h.WriteAnnotation = [this](int fd) { return editor.WriteRTF(fd); };
        h.ReadAnnotation = [this](int fd) { return editor.ReadRTF(fd); };
        project = std::make_unique<TProjectFile>(h);
    }
    void TearDown() override { fme_done(); }

    void writeAnnotation()
    {
        // Builds runs in several character formats, a superscript, a centred and indented
        // paragraph, a bullet list and non-ASCII characters, so that the RTF written and read back
        // covers more than plain text.
        QTextCursor c(editor.RichEdit1->document());
        QTextCharFormat f;
        f.setFontFamilies({"Arial"});
        f.setFontPointSize(11);
        c.insertText("plain ", f);
        QTextCharFormat b = f;
        b.setFontWeight(QFont::Bold);
        b.setFontItalic(true);
        b.setFontUnderline(true);
        b.setForeground(QColor(10, 120, 200));
        c.insertText("styled ", b);
        QTextCharFormat up = f;
        up.setFontPointSize(5.5);
        // A superscript is written as a smaller size together with a raised baseline.
        Rtf::SetVerticalOffset(up, 5.5);
        c.insertText("2", up);
        QTextBlockFormat centre;
        centre.setAlignment(Qt::AlignHCenter);
        centre.setLeftMargin(20);
        c.insertBlock(centre, f);
        c.createList(QTextListFormat::ListDisc);
        c.insertText(QString::fromUtf8("bullet \u00e9\u03a9"), f);
    }

    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    TAnnotation editor;
    std::unique_ptr<TProjectFile> project;
};

TEST_F(ProjectEngineTest, RoundTripIsBitForBit)
{
    // Four slots get spectra, one on a tabulated axis and one with no comment; every other slot
    // stays empty, which is what pinEmptySlotTimes covers.
    putSpectrum(FME_SPEC_SRC_MAIN, 3.75e14, false, "main spectrum");
    putSpectrum(FME_SPEC_SRC_NONDEL, 3.70e14, false, nullptr);
    putSpectrum(FME_SPEC_SRC_REF, 7.5e14, true, "reference, tabulated");
    putSpectrum(FME_SPEC_SRC_SIG, 3.75e14, false, "signal");
    setParameters();
    writeAnnotation();
    pinEmptySlotTimes();
    Snapshot before = snapshot();
    // The RTF is taken before saving, so the tail check below and the comparison after reading use
    // the same text.
    std::string rtf = editor.RTF();

    QString file = dir.filePath("round.mvx");
    ASSERT_TRUE(project->WriteProjectFile(file));
    std::string bytes = readFile(file);

    // The layout, read from outside.
    ASSERT_GT(bytes.size(), 28u);
    EXPECT_EQ(bytes.substr(0, 16), std::string("Morva Data File\0", 16));
    // The version is stored little-endian, so version 2 reads as 02 00 00 00.
    EXPECT_EQ(bytes.substr(16, 4), std::string("\x02\x00\x00\x00", 4));
    EXPECT_EQ(bytes.substr(20, 4), std::string("\x00\x10\xBA\xFC", 4));  // the stream's start marker
    std::string tail = std::string("\x00\x20\xBA\xFC", 4) + std::string("\x01\x00\xBB\xFC", 4) + rtf;
    ASSERT_GE(bytes.size(), tail.size());
    EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);  // end marker, annotation marker, RTF

    fme_reset();
    editor.Clear();
    // The reset must really change the state; otherwise the equality after reading would prove
    // nothing.
    ASSERT_NE(snapshot(), before);
    ASSERT_TRUE(project->ReadProjectFile(file, true));
    // The read begins with a reset that stamps the empty slots anew, so they are pinned again
    // before comparing and before the second save.
    pinEmptySlotTimes();
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(editor.RTF(), rtf);

    // Saved again, the project is the same file byte for byte.
    QString again = dir.filePath("again.mvx");
    ASSERT_TRUE(project->WriteProjectFile(again));
    EXPECT_EQ(readFile(again), bytes);
}

TEST_F(ProjectEngineTest, DamagedOrOldFiles)
{
    putSpectrum(FME_SPEC_SRC_MAIN, 3.75e14, false, "main");
    putSpectrum(FME_SPEC_SRC_SIG, 3.75e14, false, nullptr);
    setParameters();
    editor.RichEdit1->setPlainText("note");
    QString file = dir.filePath("good.mvx");
    ASSERT_TRUE(project->WriteProjectFile(file));
    const std::string good = readFile(file);
    const std::string rtf = editor.RTF();
    // The annotation marker is 4 bytes, so stateEnd is the offset just past the engine's state and
    // its end marker, where the annotation marker and the RTF begin.
    const size_t stateEnd = good.size() - rtf.size() - 4;
    Snapshot loaded = snapshot();

    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        const char* message;
    };
    // Versions 0 and 1 are built from the state alone, without marker or RTF; version 3 keeps the
    // whole file and must be refused by its number alone.
    std::string v1 = good.substr(0, stateEnd);
    v1[16] = 1;
    std::string v0 = v1;
    v0[16] = 0;
    std::string v3 = good;
    v3[16] = 3;
    std::string damagedY = good;
    damagedY[20 + 4 + 4 + 4 + 56 + 4 + 4 + 4 + 6 + 4 + 20] ^= 0x01;  // inside the main spectrum's y values
    const Case cases[] = {
        {"version 1", v1, true, nullptr},
        {"version 0", v0, true, nullptr},
        {"version 3", v3, false, "Unknown file version."},
        {"cut after the state", good.substr(0, stateEnd), true,
         "Can't find the project annotation!\nPossibly the file is damaged."},
        {"cut inside the state", good.substr(0, stateEnd - 9), false, "Invalid file format or file damaged."},
        {"damaged y value", damagedY, false, "Invalid file format or file damaged."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString path = dir.filePath("case.mvx");
        writeFile(path, c.bytes);
        dialogs.shown.clear();
        fme_reset();
        // The saved project leaves this slot empty, so a spectrum put here shows whether a read
        // clears what was loaded before it.
        putSpectrum(FME_SPEC_SRC_DEL, 3.7e14, false, "left from before");
        EXPECT_EQ(project->ReadProjectFile(path, true), c.ok);
        if (c.message) {
            ASSERT_EQ(dialogs.shown.size(), 1u);
            EXPECT_EQ(dialogs.shown[0].text.toStdString(), c.message);
        } else {
            EXPECT_TRUE(dialogs.shown.empty());
        }
        // A successful read must give exactly the state that was saved. The version 3 case is
        // refused before any reset, so the stray spectrum stays and the empty-engine check is
        // skipped for it.
        if (c.ok) {
            EXPECT_EQ(snapshot(), loaded);
        } else if (std::string(c.message) != "Unknown file version.") {
            // Nothing of the failed read stays in the engine, and nothing from before it either.
            for (int slot = 0; slot < FME_SPEC_SRC_TOTAL; ++slot) EXPECT_EQ(fme_get_spec(slot), nullptr) << slot;
        }
    }
}

TEST_F(ProjectEngineTest, WorksWithStandardInputClosed)
{
    putSpectrum(FME_SPEC_SRC_MAIN, 3.75e14, false, "main");
    Snapshot before = snapshot();
    // Descriptor 0 is duplicated and then closed, so 0 becomes the lowest free descriptor and a
    // file opened during the save or read may receive it; a descriptor of 0 must work like any
    // other.
    int saved = ::dup(0);
    ASSERT_GE(saved, 0);
    ::close(0);
    QString file = dir.filePath("stdin.mvx");
    bool wrote = project->WriteProjectFile(file);
    fme_reset();
    bool read = project->ReadProjectFile(file, true);
    ::dup2(saved, 0);
    ::close(saved);
    // Standard input is restored before the expectations, so a failed one does not leave the
    // process without it.
    EXPECT_TRUE(wrote);
    EXPECT_TRUE(read);
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
}

TEST_F(ProjectEngineTest, HostileFilesNeverCrashAndNeverLeaveHalfAProject)
{
    putSpectrum(FME_SPEC_SRC_MAIN, 3.75e14, false, "main");
    putSpectrum(FME_SPEC_SRC_REF, 7.5e14, true, nullptr);
    putSpectrum(FME_SPEC_SRC_SIG, 3.75e14, false, "signal");
    setParameters();
    writeAnnotation();
    QString file = dir.filePath("good.mvx");
    ASSERT_TRUE(project->WriteProjectFile(file));
    const std::string good = readFile(file);

    // The fixed seed makes the 400 rounds the same on every run, so a failure can be reproduced.
    std::mt19937 rng(2026);
    QString path = dir.filePath("hostile.mvx");
    for (int round = 0; round < 400; ++round) {
        std::string bytes = good;
        switch (round % 4) {
        case 0:  // a few bytes changed anywhere
            // These writes may hit the header, in which case the read is refused before the engine
            // is touched.
            for (int e = 0; e < 3; ++e) bytes[rng() % bytes.size()] = static_cast<char>(rng());
            break;
        case 1:  // cut anywhere
            bytes.resize(rng() % bytes.size());
            break;
        case 2: {  // a length or count made huge
            // at runs from 20 to size - 5, so the 4 bytes always fit. big lies between 0x7FFFFFF0
            // and 0x7FFFFFFF, just below the largest signed 32-bit value, so a length read from it
            // is huge and adding to it overflows a signed int.
            size_t at = 20 + rng() % (bytes.size() - 24);
            std::uint32_t big = 0x7FFFFFF0u + (rng() % 16);
            std::memcpy(&bytes[at], &big, 4);
            break;
        }
        default:  // random garbage after a good header
            // The first 20 bytes, signature and version, are kept, and the file is 20 to 2019
            // bytes long in all.
            bytes.resize(20 + rng() % 2000);
            for (size_t i = 20; i < bytes.size(); ++i) bytes[i] = static_cast<char>(rng());
        }
        writeFile(path, bytes);
        dialogs.shown.clear();
        bool ok = project->ReadProjectFile(path, true);
        // Whatever the damage, at most one box is shown.
        ASSERT_LE(dialogs.shown.size(), 1u);
        // The empty-engine check applies only when the 20 header bytes are intact, since a file
        // refused on its header leaves the engine untouched.
        if (!ok && bytes.size() >= 20 && bytes.compare(0, 20, good, 0, 20) == 0) {
            // A failed read past the header leaves an empty engine behind, never half a project.
            for (int slot = 0; slot < FME_SPEC_SRC_TOTAL; ++slot) ASSERT_EQ(fme_get_spec(slot), nullptr);
        }
    }
}

} // namespace
