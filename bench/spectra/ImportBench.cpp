// Text import of a 4096-line spectrum file in the default format, and how import grows with the
// file's length (about 8 times as long at 8 times the lines).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "lmvn.h"

namespace {

// Imports `text` from a file in the default format at every iteration; it holds `samples` samples.
void ImportRepeatedly(benchmark::State& state, const std::string& text, int samples) {
  std::FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
  lmvn_data rec;
  lmvn_init(&rec, 1);
  for (auto _ : state) {
    std::rewind(file);
    lmvn_ascii_import_format format = LMVN_DEFAULT_FORMAT;
    if (lmvn_import_ascii(file, &format, &rec) != samples) state.SkipWithError("import failed");
    benchmark::DoNotOptimize(rec.y);
  }
  lmvn_free(&rec, 1);
  std::fclose(file);
}

void BM_ImportAscii(benchmark::State& state) {
  const bool crlf = state.range(0) != 0;
  const char* eol = crlf ? "\r\n" : "\n";
  std::string text = std::string("Ti:sapphire oscillator") + eol + "pixel wavelength counts" + eol + "---" + eol;
  char line[96];
  for (int i = 0; i < 4096; ++i) {
    std::snprintf(line, sizeof line, "%d %.4f %.6g%s", i, 700.0 + 0.05 * i, 1000.0 + 37.5 * (i % 97), eol);
    text += line;
  }
  ImportRepeatedly(state, text, 4096);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * 4096);
}

BENCHMARK(BM_ImportAscii)->ArgName("crlf")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ImportAsciiLength(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string text = "c\nh\nh\n";
  for (int i = 0; i < n; ++i) text += "0 " + std::to_string(1000 + i) + " " + std::to_string(i % 977) + "\n";
  ImportRepeatedly(state, text, n);
  state.SetComplexityN(n);
}

BENCHMARK(BM_ImportAsciiLength)->Arg(8000)->Arg(64000)->Arg(512000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace
