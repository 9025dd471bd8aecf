// Comma text: any text splits; what is joined splits back to the same items; and the items of any
// text survive a join and a split unchanged.
#include "CommaText.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> items = CommaTextSplit(text);
    fuzz::Check(CommaTextSplit(CommaTextJoin(items)) == items, "split items join and split back");

    // The input as a list of its own: items separated by NUL bytes.
    std::vector<std::string> list;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size; ++i)
        if (i == size || data[i] == 0) {
            list.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    if (size == 0) list.clear();
    fuzz::Check(CommaTextSplit(CommaTextJoin(list)) == list, "any list joins and splits back");
    return 0;
}
