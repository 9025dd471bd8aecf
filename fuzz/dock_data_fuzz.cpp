// The dock panels' layout text from the profile: read or refused with the configuration error,
// and a layout that reads writes back to the same text.
#include "BadConfig.h"
#include "DockData.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<DockLayoutEntry> layout;
    try {
        layout = ReadDockLayoutText(text);
    } catch (const EBadConfig&) {
        return 0;
    }
    if (!text.empty()) {
        const std::string written = EncodeDockPanelText(WriteDockLayout(layout));
        fuzz::Check(ReadDockLayoutText(written) == layout, "a layout that reads writes back");
    }
    return 0;
}
