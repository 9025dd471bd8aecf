// The cost of storing and loading an annotation: RTF out of and into the editor's document, for a
// long, richly formatted note (about 200 kB of RTF).
#include "RtfCodec.h"

#include <QApplication>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

QApplication& App()
{
    static int argc = 1;
    static char name[] = "annotation_bench";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication app(argc, argv);
    return app;
}

void fill(QTextDocument& doc, int paragraphs)
{
    QTextCursor c(&doc);
    QTextCharFormat plain;
    plain.setFontFamilies({"Times New Roman"});
    plain.setFontPointSize(10);
    QTextCharFormat bold = plain;
    bold.setFontWeight(QFont::Bold);
    bold.setForeground(QColor(200, 0, 0));
    QTextCharFormat up = plain;
    up.setFontPointSize(5);
    Rtf::SetVerticalOffset(up, 5);
    for (int p = 0; p < paragraphs; ++p) {
        if (p) c.insertBlock(QTextBlockFormat(), plain);
        if (p % 10 == 3) c.createList(QTextListFormat::ListDisc);
        c.insertText(QString::fromUtf8("Run %1: pulse energy 2.5 nJ, caf\u00e9 \u03a9, ").arg(p), plain);
        c.insertText("FWHM 12.3 fs", bold);
        c.insertText(" and E=mc", plain);
        c.insertText("2", up);
        c.insertText(". Stretcher 75 mm, shear 4.1 THz, delay 1.2 ps.", plain);
    }
}

void BM_RtfWrite(benchmark::State& state)
{
    App();
    QTextDocument doc;
    fill(doc, static_cast<int>(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        std::string rtf = Rtf::Write(doc);
        bytes = rtf.size();
        benchmark::DoNotOptimize(rtf);
    }
    state.counters["rtf_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_RtfWrite)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_RtfRead(benchmark::State& state)
{
    App();
    QTextDocument doc;
    fill(doc, static_cast<int>(state.range(0)));
    std::string rtf = Rtf::Write(doc);
    QTextDocument back;
    for (auto _ : state) benchmark::DoNotOptimize(Rtf::Read(rtf, back));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rtf.size()));
}
BENCHMARK(BM_RtfRead)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
