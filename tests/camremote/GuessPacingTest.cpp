// When the answers to wrong proofs of the key go, on a clock the tests move themselves.
#include "GuessPacing.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace camremote;
using namespace std::chrono_literals;

namespace {
const GuessPacing::Clock::time_point t0{};
} // namespace

TEST(GuessPacing, EachWrongProofInARowWaitsTwiceAsLongUpToTheMostWhateverTheirNumber)
{
    GuessPacing pacing(100ms, 5s);
    // One wrong proof every ten seconds, each answered before the next comes: the waits alone.
    std::vector<std::chrono::milliseconds> waits;
    for (int k = 0; k < 200; ++k) {
        const auto at = t0 + k * 10s;
        waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(pacing.WrongProof("a", at) - at));
    }
    const std::vector<std::chrono::milliseconds> first{0ms, 100ms, 200ms, 400ms, 800ms, 1600ms, 3200ms, 5000ms, 5000ms};
    EXPECT_EQ(std::vector<std::chrono::milliseconds>(waits.begin(), waits.begin() + 9), first);
    // However long an address keeps guessing, the wait stays at the most.
    for (size_t k = 9; k < waits.size(); ++k) EXPECT_EQ(waits[k], 5s) << k;
    // Nor with a most so long that doubling the wait in its range would overflow long before:
    // wrong proofs at one instant are answered one after another, the last when the most is up.
    constexpr auto kCentury = std::chrono::hours(24 * 365 * 100);
    GuessPacing patient(1ms, kCentury);
    const auto at = t0 + 1ms;
    auto previous = at;
    for (int k = 0; k < 200; ++k) {
        const auto answer = patient.WrongProof("a", at);
        ASSERT_GE(answer, previous) << k;
        previous = answer;
    }
    EXPECT_EQ(previous, at + kCentury);
}

TEST(GuessPacing, AnswersToOneAddressComeOneAfterAnotherButNoneLaterThanTheMost)
{
    GuessPacing pacing(1s, 3s);
    const struct {
        GuessPacing::Clock::duration came, answered;
    } proofs[] = {
        {0s, 0s},       // the first at once
        {0s, 1s},       // then a second after it
        {0s, 3s},       // two after that
        {0s, 3s},       // three after that (the most), held to three after it came
        {10s, 13s},     // later on: three after the last answer, or after it came
        {10min, 10min + 3s},
        {20min + 1s, 20min + 1s},  // forgotten after ten minutes without a wrong proof
    };
    for (const auto& p : proofs) EXPECT_EQ(pacing.WrongProof("a", t0 + p.came), t0 + p.answered) << p.came.count();
    // Another address starts at once.
    EXPECT_EQ(pacing.WrongProof("b", t0 + 20min + 1s), t0 + 20min + 1s);
}

TEST(GuessPacing, RemembersAtMostItsBoundOfAddressesTheQuietestGoingFirst)
{
    GuessPacing pacing(1s, 1s, 2);
    pacing.WrongProof("a", t0);
    pacing.WrongProof("b", t0 + 1s);
    pacing.WrongProof("a", t0 + 2s);  // its second: a wait
    pacing.WrongProof("c", t0 + 3s);  // "b" has been quiet longest and goes
    EXPECT_EQ(pacing.Remembered(), 2u);
    EXPECT_EQ(pacing.WrongProof("b", t0 + 4s), t0 + 4s);  // new again, and "a" goes
    EXPECT_EQ(pacing.WrongProof("c", t0 + 5s), t0 + 6s);  // remembered: its second
    EXPECT_EQ(pacing.WrongProof("a", t0 + 6s), t0 + 6s);  // new again
}
