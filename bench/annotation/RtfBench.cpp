// The cost of storing and loading an annotation: RTF out of and into the editor's document, for a
// long, richly formatted note (about 200 kB of RTF); and how reading grows with a paragraph's runs
// and a list's length, which should take about 8 times as long at 8 times the size.
#include "BenchApp.h"
#include "RtfCodec.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <benchmark/benchmark.h>

#include <string>

namespace {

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
    BenchApp();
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
    BenchApp();
    QTextDocument doc;
    fill(doc, static_cast<int>(state.range(0)));
    std::string rtf = Rtf::Write(doc);
    QTextDocument back;
    for (auto _ : state) benchmark::DoNotOptimize(Rtf::Read(rtf, back));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rtf.size()));
}
BENCHMARK(BM_RtfRead)->Arg(1000)->Unit(benchmark::kMillisecond);

// One paragraph of n runs, bold and plain in turn, read into a document laid out as the editor's.
void BM_RtfReadRuns(benchmark::State& state)
{
    BenchApp();
    const int n = static_cast<int>(state.range(0));
    std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard\\f0\\fs20 ";
    for (int i = 0; i < n; ++i) rtf += i % 2 ? "\\b run\\b0 " : "plain ";
    rtf += "\\par}";
    for (auto _ : state) {
        QTextDocument doc;
        doc.setTextWidth(400);
        doc.documentLayout();
        benchmark::DoNotOptimize(Rtf::Read(rtf, doc));
        benchmark::DoNotOptimize(doc.size());
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_RtfReadRuns)->Arg(300)->Arg(2400)->Arg(19200)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// A bulleted list of n paragraphs.
void BM_RtfReadList(benchmark::State& state)
{
    BenchApp();
    const int n = static_cast<int>(state.range(0));
    std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset2 Symbol;}}"
                      "\\pard{\\*\\pn\\pnlvlblt\\pnf1\\pnindent0{\\pntxtb\\'b7}}\\fi-360\\li720\\f0\\fs20 ";
    for (int i = 0; i < n; ++i) rtf += "x\\par ";
    rtf += "}";
    for (auto _ : state) {
        QTextDocument doc;
        benchmark::DoNotOptimize(Rtf::Read(rtf, doc));
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_RtfReadList)->Arg(1000)->Arg(8000)->Arg(64000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

} // namespace
