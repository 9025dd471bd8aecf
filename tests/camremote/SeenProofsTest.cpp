// The server's memory of the proofs that checked: a proof is new once and known after, the last
// generation is kept whole, older ones go, and a new proof is seldom taken for one it has.
#include "SeenProofs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace camremote;

namespace {

// Proofs as the server checks them, over nonces counted from `first`.
std::vector<Proof> proofs(uint32_t first, size_t count)
{
    std::vector<Proof> made;
    for (uint32_t k = first; k < first + count; ++k) {
        Nonce nonce{};
        for (size_t b = 0; b < 4; ++b) nonce[b] = static_cast<uint8_t>(k >> (8 * b));
        made.push_back(MakeClientProof("the key of the proofs' memory", nonce));
    }
    return made;
}

} // namespace

TEST(SeenProofs, AProofIsNewOnceAndKnownEveryTimeAfter)
{
    SeenProofs seen;
    const auto made = proofs(0, 1000);
    for (const auto& p : made) EXPECT_FALSE(seen.Seen(p));
    for (int round = 0; round < 2; ++round)
        for (const auto& p : made) EXPECT_TRUE(seen.Seen(p)) << round;
}

TEST(SeenProofs, KeepsTheLastGenerationWholeAndForgetsWhatCameBeforeTheOneBefore)
{
    SeenProofs seen(1000);
    const auto made = proofs(0, 3000);
    int taken = 0;
    for (const auto& p : made) taken += seen.Seen(p);
    EXPECT_LE(taken, 3) << "new proofs taken for ones it had";
    // The last two generations are known, every one of them...
    for (size_t k = 1000; k < 3000; ++k) EXPECT_TRUE(seen.Seen(made[k])) << k;
    // ...and the first has gone.
    int known = 0;
    for (size_t k = 0; k < 1000; ++k) known += seen.Seen(made[k]);
    EXPECT_LE(known, 3);
}

TEST(SeenProofs, TakesAboutOneNewProofInAThousandForOneItHasWhenFull)
{
    constexpr size_t kGeneration = size_t{1} << 17;  // what the server keeps
    SeenProofs seen(kGeneration);
    for (const auto& p : proofs(0, 2 * kGeneration)) seen.Seen(p);
    int taken = 0;
    for (const auto& p : proofs(1u << 30, 20000)) taken += seen.Seen(p);
    EXPECT_LE(taken, 20);  // 0.1 %
}
