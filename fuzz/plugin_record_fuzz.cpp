// The plug-in record, as the host copies and checks it when it loads a plug-in. The input makes
// up the record a plug-in hands out (name, counts, flags, which operations are missing); the host
// keeps only what the interface allows, exactly as the record said it.
#include "DriverModule.h"
#include "FuzzSupport.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

LmvnDevStatus status() { return LMVNDEV_STATUS_OK; }
LmvnDevStatus init(const char*, const char*) { return LMVNDEV_STATUS_OK; }
void done() {}
LmvnDevStatus setup(void*) { return LMVNDEV_STATUS_OK; }
const char* text(int) { return ""; }
LmvnDevStatus start(LMVNDEV_Callback, void*) { return LMVNDEV_STATUS_OK; }
int channelData(int, double*) { return 0; }
int reconfigure() { return 0; }

struct Input {
    const std::uint8_t* p;
    std::size_t left;
    std::uint32_t u32()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
        return v;
    }
    std::uint8_t byte()
    {
        if (!left) return 0;
        --left;
        return *p++;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in{data, size};
    LibInfo r{};
    const std::uint8_t choice = in.byte();
    r.magic = choice & 1 ? LMVNDEV_MAGIC : in.u32();
    r.version = in.u32();
    r.channels = static_cast<std::int32_t>(in.u32());
    r.flags = in.u32();
    const std::uint32_t missing = in.u32();  // operations the plug-in leaves out, one bit each

    // The name, NUL-terminated as the interface requires, in a block of exactly its size.
    const std::size_t nameLength = in.byte();
    std::unique_ptr<char[]> name;
    if (!(choice & 2)) {
        name.reset(new char[nameLength + 1]);
        for (std::size_t i = 0; i < nameLength; ++i) name[i] = static_cast<char>(in.byte() | 1);
        name[nameLength] = 0;
        r.name = name.get();
    }
    // Samples and bits of each channel, in arrays of exactly the channel count (when it is one
    // the interface allows a plug-in to declare).
    std::vector<std::int32_t> points, bits;
    if (r.channels > 0 && r.channels <= KDriverModule::MaxChannels) {
        for (std::int32_t c = 0; c < r.channels; ++c) {
            points.push_back(static_cast<std::int32_t>(in.u32()));
            bits.push_back(static_cast<std::int32_t>(in.u32()));
        }
        if (!(choice & 4)) r.points = points.data();
        if (!(choice & 8)) r.bits = bits.data();
    }
    auto present = [&](int bit) { return !(missing & (1u << bit)); };
    r.Init = present(0) ? init : nullptr;
    r.Done = present(1) ? done : nullptr;
    r.Reset = present(2) ? status : nullptr;
    r.SetupDialog = present(3) ? setup : nullptr;
    r.GetStatus = present(4) ? status : nullptr;
    r.GetErrorMsg = present(5) ? text : nullptr;
    r.Start = present(6) ? start : nullptr;
    r.Stop = present(7) ? status : nullptr;
    r.GetChannelData = present(8) ? channelData : nullptr;
    r.GetHintMsg = present(9) ? text : nullptr;
    r.Reconfigure = present(10) ? reconfigure : nullptr;

    const LibInfo* record = choice & 16 ? &r : nullptr;
    DriverInfo info;
    const LibInfoCheck check = ReadLibInfo(record, info);
    if (check != LibInfoCheck::Ok) return 0;
    fuzz::Check(record && r.magic == LMVNDEV_MAGIC && r.version >= 1, "only a driver's record is accepted");
    fuzz::Check(info.name.size() <= LMVNDEV_MAX_NAME && info.name == std::string(r.name), "the name as given");
    fuzz::Check(info.channels == r.channels && info.channels >= 1 && info.channels <= KDriverModule::MaxChannels,
                "a usable channel count");
    fuzz::Check(info.points == points && info.bits == bits, "the counts as given");
    for (std::int32_t c = 0; c < info.channels; ++c)
        fuzz::Check(info.points[c] >= 2 && info.points[c] <= KDriverModule::MaxPoints && info.bits[c] >= 1,
                    "usable counts only");
    fuzz::Check(info.Init && info.Done && info.Reset && info.SetupDialog && info.GetStatus && info.GetErrorMsg &&
                    info.Start && info.Stop && info.GetChannelData,
                "every required operation");
    fuzz::Check((info.flags & ~(LMVNDEV_FLAG_RECONFIGURABLE | LMVNDEV_FLAG_NO_SYNC_WAIT)) == 0, "known flags only");
    return 0;
}
