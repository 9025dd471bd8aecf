#include "SeenProofs.h"

#include <algorithm>

namespace camremote {

namespace {

// Look-ups of a proof: ln 2 times the bits a proof has, for the fewest proofs taken for others.
constexpr int kLookups = 11;
constexpr size_t kBitsPerProof = 16;
// As many as the bits of one proof give look-ups for.
constexpr size_t kMostPerGeneration = size_t{1} << 19;
static_assert(kLookups * 23 <= static_cast<int>(kProofSize) * 8);

} // namespace

SeenProofs::SeenProofs(size_t perGeneration) : perGeneration_(std::clamp<size_t>(perGeneration, 1, kMostPerGeneration))
{
    bitsOfIndex_ = 6;
    while ((size_t{1} << bitsOfIndex_) < perGeneration_ * kBitsPerProof) ++bitsOfIndex_;
}

size_t SeenProofs::bit(const Proof& proof, int k) const
{
    // A proof is an HMAC under the server's key: its bits are as good as random to whoever sends
    // it, so they serve as the filter's hashes themselves, each look-up taking the next of them.
    const size_t first = static_cast<size_t>(k) * static_cast<size_t>(bitsOfIndex_);
    uint64_t window = 0;
    for (size_t byte = first / 8, shift = 0; byte < proof.size() && shift < 64; ++byte, shift += 8)
        window |= static_cast<uint64_t>(proof[byte]) << shift;
    return static_cast<size_t>(window >> (first % 8)) & ((size_t{1} << bitsOfIndex_) - 1);
}

bool SeenProofs::Seen(const Proof& proof)
{
    if (newer_.empty()) newer_.assign((size_t{1} << bitsOfIndex_) / 64, 0);
    auto has = [&](const std::vector<uint64_t>& bits) {
        if (bits.empty()) return false;
        for (int k = 0; k < kLookups; ++k) {
            const size_t b = bit(proof, k);
            if (!(bits[b / 64] & (uint64_t{1} << (b % 64)))) return false;
        }
        return true;
    };
    if (has(newer_) || has(older_)) return true;
    if (inNewer_ == perGeneration_) {
        older_.swap(newer_);
        std::fill(newer_.begin(), newer_.end(), 0);
        if (newer_.empty()) newer_.assign(older_.size(), 0);
        inNewer_ = 0;
    }
    for (int k = 0; k < kLookups; ++k) {
        const size_t b = bit(proof, k);
        newer_[b / 64] |= uint64_t{1} << (b % 64);
    }
    ++inNewer_;
    return false;
}

}  // namespace camremote
