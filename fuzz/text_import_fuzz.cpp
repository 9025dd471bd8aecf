// The spectrum text import. The first bytes choose the import format, the rest is the file: any
// format the program accepts and any file give a spectrum or a result code, and a spectrum is a
// valid record with the samples the result counts.
#include "FuzzSupport.h"
#include "lmvn.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t header = 10;
    if (size < header) return 0;
    auto small = [&](int i, int span) { return static_cast<std::int32_t>(data[i] % span); };
    static const char* const delimiters[] = {nullptr, " \t", ",", ";", ":", "\t"};
    lmvn_ascii_import_format f{};
    f.x_type = small(0, 2);
    f.x_column = small(1, 6) - 1;  // -1 ... 4: a linear axis or a column
    f.y_column = small(2, 6);
    f.comment_row = small(3, 5);
    f.a_row = small(4, 6);
    f.b_row = small(5, 6);
    f.data_row = small(6, 8);
    f.a = data[7] & 1 ? 1.5 : 0.0;
    f.b = 400.0;
    f.multiplier = data[8] & 1 ? 1e-9 : 1e12;
    f.delimiters = delimiters[data[9] % 6];
    if (!lmvn_import_format_isvalid(&f)) return 0;

    std::FILE* file = ::fmemopen(const_cast<std::uint8_t*>(data + header), size - header, "rb");
    if (!file) return 0;  // an empty file cannot be opened in memory
    lmvn_data rec;
    lmvn_init(&rec, 1);
    const int r = lmvn_import_ascii(file, &f, &rec);
    std::fclose(file);
    if (r > 0) {
        fuzz::Check(rec.n_samples == r, "the result counts the samples");
        fuzz::Check(lmvn_isvalid(&rec), "an imported spectrum is a valid record");
    } else {
        fuzz::Check(r == LMVN_IMPORT_MISMATCH || r == LMVN_IMPORT_IO_ERROR || r == LMVN_IMPORT_NO_MEMORY,
                    "a known result");
        fuzz::Check(rec.n_samples == 0, "a failed import leaves the record as it was");
    }
    lmvn_free(&rec, 1);
    return 0;
}
