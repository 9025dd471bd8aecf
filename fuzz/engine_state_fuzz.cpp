// The engine state stream reader: any input loads or is refused with a result code, and the
// engine stays usable either way.
#include "FuzzSupport.h"
#include "fme.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fme_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::MemFile in(data, size);
    const int r = fme_load_state(in.fd(), 1);
    fuzz::Check(r >= -3 && r <= 1, "a known result");
    if (r == 1) {
        // What was loaded saves again.
        fuzz::MemFile out(nullptr, 0);
        fuzz::Check(fme_save_state(out.fd()) == 1, "a loaded state saves");
    }
    return 0;
}
