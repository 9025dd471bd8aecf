#pragma once
// The proofs of the key that have checked at the camera server, so that a first message sent again
// by someone who recorded it is told from a key holder's: a key holder proves the key over a nonce
// it draws afresh for every try, so its proof is new every time, while a recorded one has come
// before.
//
// They are kept in two generations of a Bloom filter, 16 bits a proof: the newer takes the proofs
// as they come, and once it holds `perGeneration` of them it becomes the older and a new one
// begins. Every one of the last `perGeneration` proofs is known, whatever came since, and at most
// twice as many are kept. A filter can take a new proof for one it has: at worst about one in a
// thousand, when both generations are full, and then that client is refused once and tries again
// with a new nonce.
#include "RemoteProtocol.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace camremote {

class SeenProofs {
public:
    explicit SeenProofs(size_t perGeneration = size_t{1} << 17);

    // True when `proof` came before; it is remembered in any case.
    bool Seen(const Proof& proof);

private:
    // The bit the `k`-th look-up of `proof` finds in a generation.
    size_t bit(const Proof& proof, int k) const;

    size_t perGeneration_;
    int bitsOfIndex_;  // a generation holds 2^bitsOfIndex_ bits
    std::vector<uint64_t> newer_, older_;
    size_t inNewer_ = 0;
};

}  // namespace camremote
