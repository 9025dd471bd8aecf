// The binary spectrum record reader: any input is read or refused, never past its end, and what
// it accepts is a valid record that writes and reads back the same.
#include "FuzzSupport.h"
#include "fme_state.h"

#include <cstring>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::MemFile in(data, size);
    lmvn_data rec;
    lmvn_init(&rec, 1);
    const int r = lmvn_read(in.fd(), &rec);
    if (r == LMVN_IO_OK) {
        fuzz::Check(lmvn_isvalid(&rec), "an accepted record is valid");
        fuzz::MemFile out(nullptr, 0);
        fuzz::Check(lmvn_write(out.fd(), &rec) == LMVN_IO_OK, "an accepted record writes");
        ::lseek(out.fd(), 0, SEEK_SET);
        lmvn_data again;
        lmvn_init(&again, 1);
        fuzz::Check(lmvn_read(out.fd(), &again) == LMVN_IO_OK, "a written record reads");
        fuzz::Check(again.n_samples == rec.n_samples && again.x_mode == rec.x_mode && again.x_type == rec.x_type,
                    "a record reads back as written");
        fuzz::Check(rec.n_samples == 0 || std::memcmp(again.y, rec.y, sizeof(double) * rec.n_samples) == 0,
                    "samples read back as written");
        lmvn_free(&again, 1);
    } else {
        fuzz::Check(r == LMVN_IO_ERROR || r == LMVN_IO_NO_MEMORY || r == LMVN_IO_FORMAT, "a known result");
    }
    lmvn_free(&rec, 1);
    return 0;
}
