// Writes the seed corpus of every fuzz target with the program's own writers: each folder of
// <out>/ gets a few small inputs that its reader accepts. The seeds kept in tests/data/fuzz/ were
// made with it; the test run makes them afresh, so the seeds follow the writers as they change.
#include "CommaText.h"
#include "DockData.h"
#include "DriversList.h"
#include "IniFile.h"
#include "ProjectFile.h"
#include "RemoteKeys.h"
#include "RtfCodec.h"
#include "SafeFile.h"
#include "SpiderSynth.h"
#include "fme.h"
#include "fme_state.h"

#include <QApplication>
#include <QImage>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Output folder, set once by main before any writer runs; every put writes beneath it.
fs::path out;

void put(const char* target, const std::string& name, const std::string& bytes)
{
    // Each target gets its own subfolder, created on demand; any failed write stops the whole run
    // with status 1.
    fs::create_directories(out / target);
    if (!WriteFileAtomically((out / target / name).string(), bytes)) {
        std::fprintf(stderr, "cannot write %s/%s\n", target, name.c_str());
        std::exit(1);
    }
}

std::string readBack(const fs::path& p)
{
    std::string s;
    ReadWholeFile(p.string(), s);
    return s;
}

// The bytes a writer puts on a file descriptor.
template <class F> std::string viaFd(F write)
{
    // mkstemp fills in the X's and creates the file. After the writer runs, the descriptor is
    // closed, and the file is read back by name and unlinked.
    char tmpl[] = "/tmp/morva-seed-XXXXXX";
    int fd = ::mkstemp(tmpl);
    if (fd < 0) std::exit(1);
    write(fd);
    ::close(fd);
    std::string s = readBack(tmpl);
    ::unlink(tmpl);
    return s;
}

// Small synthetic spectra of a chirped pulse, the kind a user imports.
std::array<spidersynth::Spectrum, 5> spectra(int samples, int domain)
{
    // Only the group delay dispersion is set, and every other pulse, interferometer and sampling
    // value keeps its default; Synthesize yields five spectra.
    spidersynth::Pulse pulse;
    pulse.gdd_s2 = 800e-30;
    spidersynth::Interferometer setup;
    spidersynth::Sampling sampling;
    sampling.samples = samples;
    sampling.domain = domain;
    return spidersynth::Synthesize(pulse, setup, sampling);
}

lmvn_data record(const spidersynth::Spectrum& s, bool table)
{
    // The record gets malloc'd copies of the samples and, for a table, of the axis; callers
    // release them with lmvn_free.
    lmvn_data r;
    lmvn_init(&r, 1);
    r.x_type = s.domain;
    r.n_samples = static_cast<int>(s.y.size());
    r.y = static_cast<double*>(std::malloc(sizeof(double) * s.y.size()));
    std::memcpy(r.y, s.y.data(), sizeof(double) * s.y.size());
    if (table) {
        r.x_mode = LMVN_XMODE_TABLE;
        r.x_scale.x = static_cast<double*>(std::malloc(sizeof(double) * s.x.size()));
        std::memcpy(r.x_scale.x, s.x.data(), sizeof(double) * s.x.size());
    } else {
        r.x_mode = LMVN_XMODE_LINEAR;
        // A linear axis keeps only the step and the first value: x = 400, 402, ... gives a = 2 and
        // b = 400, which needs at least two samples.
        r.x_scale.c.a = s.x[1] - s.x[0];
        r.x_scale.c.b = s.x[0];
    }
    return r;
}

void spectrumRecords()
{
    // Twenty-four samples in domain 1. The first spectrum is written with a linear axis, and the
    // fifth with a table axis and a comment holding non-ASCII bytes.
    auto s = spectra(24, 1);
    lmvn_data linear = record(s[0], false);
    put("spectrum_record", "linear", viaFd([&](int fd) { lmvn_write(fd, &linear); }));
    lmvn_data table = record(s[4], true);
    // A heap copy, like the record's other buffers.
    table.comment = ::strdup("Signal, 24 samples \xc2\xb5m");
    put("spectrum_record", "table-with-comment", viaFd([&](int fd) { lmvn_write(fd, &table); }));
    // An initialised record with no samples, for the reader's empty case.
    lmvn_data empty;
    lmvn_init(&empty, 1);
    put("spectrum_record", "empty", viaFd([&](int fd) { lmvn_write(fd, &empty); }));
    lmvn_free(&linear, 1);
    lmvn_free(&table, 1);
}

void loadEngine(int samples)
{
    // The engine is reset first so that its state holds exactly these five spectra; each record is
    // freed once it has been handed to fme_set_spec.
    fme_reset();
    auto s = spectra(samples, 0);
    for (int slot = 0; slot < 5; ++slot) {
        lmvn_data r = record(s[slot], false);
        fme_set_spec(&r, slot, 1);
        lmvn_free(&r, 1);
    }
}

void engineStates()
{
    fme_reset();
    // Saved before and after loading, giving one seed for an empty engine and one with five
    // 32-sample spectra.
    put("engine_state", "empty-engine", viaFd([](int fd) { fme_save_state(fd); }));
    loadEngine(32);
    put("engine_state", "five-spectra", viaFd([](int fd) { fme_save_state(fd); }));
}

// Annotations the editor makes: runs of styles, bullets, raised text, colours, letters beyond
// ASCII and a picture.
std::vector<std::pair<std::string, std::string>> annotations()
{
    std::vector<std::pair<std::string, std::string>> docs;
    {
        QTextDocument doc;
        QTextCursor c(&doc);
        QTextCharFormat plain, bold, raised;
        bold.setFontWeight(QFont::Bold);
        bold.setForeground(QColor(200, 0, 0));
        raised.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
        raised.setFontPointSize(8);
        c.insertText("Pulse after the ", plain);
        c.insertText("stretcher", bold);
        c.insertText(": 84 fs, GDD 800 fs", plain);
        c.insertText("2", raised);
        c.insertText(" \u00b5m \u0394\u03c6 \u00e9t\u00e9\tend", plain);
        QTextBlockFormat centred;
        centred.setAlignment(Qt::AlignHCenter);
        centred.setLeftMargin(20);
        // A second block, centred with a left margin, carries braces and a backslash, which RTF
        // has to escape.
        c.insertBlock(centred);
        c.insertText("centred {braces} \\ back", plain);
        docs.emplace_back("styles", Rtf::Write(doc));
    }
    {
        QTextDocument doc;
        QTextCursor c(&doc);
        c.insertText("Steps:");
        c.insertBlock();
        QTextListFormat bullets;
        bullets.setStyle(QTextListFormat::ListDisc);
        // createList turns the current block into the first bullet item.
        c.createList(bullets);
        c.insertText("align the replicas");
        c.insertBlock();
        c.insertText("record the reference");
        // A block with a fresh format leaves the bullet list, so the next createList starts a
        // separate numbered list.
        c.insertBlock(QTextBlockFormat());
        QTextListFormat numbers;
        numbers.setStyle(QTextListFormat::ListDecimal);
        c.createList(numbers);
        c.insertText("make all");
        docs.emplace_back("lists", Rtf::Write(doc));
    }
    {
        QTextDocument doc;
        QImage img(3, 2, QImage::Format_RGB32);
        img.fill(QColor(10, 120, 240));
        img.setPixel(1, 1, qRgb(255, 255, 0));
        // The image is registered under the same name the image format refers to, so the writer
        // can find its pixels; the 3x2 image is shown at 30x20.
        doc.addResource(QTextDocument::ImageResource, QUrl("morva-seed.png"), img);
        QTextCursor c(&doc);
        c.insertText("beam profile ");
        QTextImageFormat f;
        f.setName("morva-seed.png");
        f.setWidth(30);
        f.setHeight(20);
        c.insertImage(f);
        docs.emplace_back("picture", Rtf::Write(doc));
    }
    // An empty document, for the reader's smallest case.
    docs.emplace_back("empty", Rtf::Write(QTextDocument()));
    return docs;
}

void rtf()
{
    for (const auto& [name, text] : annotations()) put("rtf", name, text);
}

void projects()
{
    // Both projects carry the first annotation, the styled one, as their annotation stream.
    const std::string annotation = annotations()[0].second;
    for (int withSpectra = 0; withSpectra < 2; ++withSpectra) {
        // The first pass saves an empty engine, and the second one with five 16-sample spectra.
        if (withSpectra) loadEngine(16);
        else fme_reset();
        TProjectHooks hooks = TProjectHooks::Engine();
        // The hook reports success only when the whole annotation goes out in one write.
        hooks.WriteAnnotation = [&](int fd) { return ::write(fd, annotation.data(), annotation.size()) == static_cast<ssize_t>(annotation.size()); };
        TProjectFile project(hooks);
        project.CreateBackup = false;
        // The project is written to a temporary file in the output folder, copied into the seed,
        // and then removed.
        fs::path file = out / "project.tmp.mvx";
        if (!project.WriteProjectFile(QString::fromStdString(file.string()))) std::exit(1);
        put("project", withSpectra ? "five-spectra" : "empty-engine", readBack(file));
        fs::remove(file);
    }
}

void textImports()
{
    // The first ten bytes choose the format (see text_import_fuzz.cpp): these pick the default
    // format's layout (wavelength, x in column 2, y in 3, comment in row 1, data from row 4) and
    // a linear axis from two rows.
    auto s = spectra(12, 1);
    std::string defaultFormat = {'\x01', '\x03', '\x03', '\x01', '\x00', '\x00', '\x04', '\x00', '\x01', '\x00'};
    put("text_import", "default-format", defaultFormat + spidersynth::FormatImportText(s[0], "Main, wavelength axis in nm"));
    std::string windows;
    // The same text with every LF turned into CR LF.
    for (char ch : spidersynth::FormatImportText(s[4], "Signal")) {
        if (ch == '\n') windows += '\r';
        windows += ch;
    }
    put("text_import", "windows-line-ends", defaultFormat + windows);
    // A different ten-byte selector followed by a small hand-written body.
    std::string linear = {'\x00', '\x00', '\x01', '\x01', '\x02', '\x03', '\x04', '\x00', '\x00', '\x00'};
    put("text_import", "linear-axis", linear + "comment\n1.5\n400\n1\n2\n3\n2.5\n");
}

void profiles()
{
    fs::path file = out / "profile.tmp.ini";
    {
        // The inner scope ends the batch and the file object before readBack reads the file.
        TIniFile ini(file.string());
        TIniFile::Batch batch(ini);
        ini.WriteInteger("Morva Profile", "Version", 1);
        ini.WriteInteger("MainWindow", "Left", 10);
        ini.WriteBool("MainWindow", "Maximized", false);
        ini.WriteFloat("ReconsPrefs", "ChangeTolerance", 0.001);
        ini.WriteString("MainWindow", "TopPanelClients", CommaTextJoin({"Annotation", "Spectra"}));
        ini.WriteString("ASCII Import Formats", "Spectrometer X", "1 2 3 1 0 0 4 0 0 1e-09");
    }
    // Each profile seed starts with one selector byte. The second seed mixes CR LF and CR CR LF
    // line ends and adds a comment and spaces around a value.
    put("profile", "program", std::string("\x01") + readBack(file));
    put("profile", "windows-line-ends", std::string("\xf5") + "[A]\r\nK=v\r\r\n; note\r\n[B]\r\nX = 1 \r\n");
    fs::remove(file);

    // The drivers list as the program writes it on a first start, and a longer one.
    fs::path folder = out / "drivers.tmp";
    fs::create_directories(folder);
    // An empty file with the simulator plug-in's name is placed in a scratch folder, which is then
    // passed to ListSimulatorInNewProfile.
    WriteFileAtomically((folder / SimulatorPluginFile).string(), "");
    {
        // The profile file was removed above, so this one starts empty.
        TIniFile ini(file.string());
        ListSimulatorInNewProfile(&ini, folder.string());
    }
    put("drivers_list", "first-start", readBack(file));
    {
        TIniFile ini(file.string());
        TIniFile::Batch batch(ini);
        ini.WriteInteger("DriversList", "DriversCount", 3);
        ini.WriteString("DriversList", "Driver0", CommaTextJoin({"/opt/morva/libcamsource.so", "1"}));
        // A path with spaces and quotes exercises the join's quoting; Driver2 has a single item.
        ini.WriteString("DriversList", "Driver1", CommaTextJoin({"/home/lab/my drivers/libsim \"2\".so", "0"}));
        ini.WriteString("DriversList", "Driver2", CommaTextJoin({"libsimulator.so"}));
    }
    put("drivers_list", "three-drivers", readBack(file));
    fs::remove(file);
    fs::remove_all(folder);
}

void dockData()
{
    // Three layouts: two panels, one panel with a zero value, and none at all.
    put("dock_data", "two-windows", EncodeDockPanelText(WriteDockLayout({{"Annotation", 240}, {"Spectra", 320}})));
    put("dock_data", "one-window", EncodeDockPanelText(WriteDockLayout({{"Engineering", 0}})));
    put("dock_data", "none", EncodeDockPanelText(WriteDockLayout({})));
}

void commaTexts()
{
    put("comma_text", "driver", CommaTextJoin({"/opt/drv/libsimulator.so", "1"}));
    // Items with a space, quotes, a comma and an empty string.
    put("comma_text", "quoted", CommaTextJoin({"my drivers/a.so", "say \"hi\"", "a,b", ""}));
    put("comma_text", "clients", CommaTextJoin({"Annotation", "Spectra", "Engineering"}));
}

// Records as the plug-in frame hands them out (see plugin_record_fuzz.cpp for the layout): the
// simulator's five channels and a one-channel camera.
void pluginRecords()
{
    auto record = [](std::uint32_t flags, const std::string& name, const std::vector<std::pair<int, int>>& channels) {
        std::string b;
        // Integers go out least significant byte first, so 2 becomes 02 00 00 00.
        auto u32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
        };
        b += '\x11';  // the magic word, a name, both arrays, the record itself
        u32(2);
        u32(static_cast<std::uint32_t>(channels.size()));
        u32(flags);
        u32(0);  // no operation missing
        // One length byte precedes the name.
        b += static_cast<char>(name.size());
        b += name;
        for (auto [points, bits] : channels) {
            u32(static_cast<std::uint32_t>(points));
            u32(static_cast<std::uint32_t>(bits));
        }
        return b;
    };
    put("plugin_record", "simulator", record(0, "Simulator", {{2048, 16}, {2048, 16}, {2048, 16}, {2048, 16}, {2048, 16}}));
    put("plugin_record", "camera", record(1, "Camera", {{3648, 16}}));
}

// Streams of frames on an admitted connection of the camera server, each side's as it reads them.
void remoteFrames()
{
    using namespace camremote;
    // The leading byte tells the target which side reads. Each payload is then sealed with the
    // sender's keys and preceded by its frame length as four bytes, least significant first.
    auto stream = [](std::uint8_t side, Role sealer, const std::vector<WireWriter>& payloads) {
        ConnectionKeys keys = fuzz::RemoteKeys(sealer);
        std::string b(1, static_cast<char>(side));
        for (const WireWriter& w : payloads) {
            const std::vector<std::uint8_t> frame = keys.Seal(w.bytes());
            const auto n = static_cast<std::uint32_t>(frame.size());
            for (int k = 0; k < 4; ++k) b += static_cast<char>(n >> (8 * k));
            b.append(frame.begin(), frame.end());
        }
        return b;
    };
    auto op = [](Op o, bool answer = false) {
        WireWriter w;
        // An answer sets kAnswerBit in the opcode byte and adds one more byte after it.
        w.u8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(o) | (answer ? kAnswerBit : 0)));
        if (answer) w.u8(1);
        return w;
    };
    // All parameter words are zero except the three set here.
    std::array<std::uint32_t, kParamCount> words{};
    words[2] = 4;
    words[3] = 1;
    words[6] = 2;
    WireWriter init = op(Op::Init), hit = op(Op::HitTest), start = op(Op::StartWaitMeasuring), data = op(Op::GetMeasureData),
               reset = op(Op::Reset), id = op(Op::GetID);
    init.i32(0);
    init.i32(1);
    hit.i32(0);
    start.i32(0);
    start.i32(0);
    start.text("labpc");
    WriteParams(start, ParamsFromWords(words));
    data.i32(0);
    reset.i32(0);
    reset.text("labpc");
    id.i32(0);
    // Requests are sealed as the client, for the server side to read.
    put("remote_frame", "requests", stream(fuzz::kServerReads, Role::Client, {init, hit, start, data, reset, id}));

    WireWriter inited = op(Op::Init, true), hitAnswer = op(Op::HitTest, true), samples = op(Op::GetMeasureData, true),
               idAnswer = op(Op::GetID, true);
    inited.i32(1);
    inited.i32(1);
    hitAnswer.i32(1);
    samples.i32(3);
    samples.i32(1);
    samples.u32(8);
    // The sample answer carries its count, 8, then the values 0, 100, ..., 700.
    for (std::int32_t k = 0; k < 8; ++k) samples.i32(100 * k);
    idAnswer.text("TVCCAM-12-CLK00500-001-02-00412");
    idAnswer.i32(1);
    // Answers are sealed as the server, for the client side to read.
    put("remote_frame", "answers", stream(fuzz::kClientReads, Role::Server, {inited, hitAnswer, samples, idAnswer}));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The offscreen platform set just above, unless the environment already names one, lets this
    // run without a display; a full QApplication backs the text documents and images.
    QApplication app(argc, argv);
    out = argv[1];
    fs::create_directories(out);
    // The engine is initialised before any writer touches it and shut down after the last one.
    fme_init();
    spectrumRecords();
    engineStates();
    rtf();
    projects();
    textImports();
    profiles();
    dockData();
    commaTexts();
    pluginRecords();
    remoteFrames();
    fme_done();
    return 0;
}
