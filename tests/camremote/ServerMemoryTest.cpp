// The camera server's memory of measurements: flat over resets and clients gone in the middle, and
// samples that leave with their answer.
#include "Allocated.h"
#include "ServerUnderAttack.h"

#include <gtest/gtest.h>

#include <thread>

using namespace camremote;
using namespace camremote::test;
using namespace std::chrono_literals;

TEST_F(ServerUnderAttack, MemoryStaysFlatOverAHundredResetsAndDisconnectsInTheMiddleOfMeasurements)
{
    start();
    constexpr int32_t kSamples = 1 << 18;  // a megabyte a measurement
    const ParamArray record = ParamsFromWords(lineRecord(kSamples, 1));
    size_t afterTen = 0;
    for (int round = 1; round <= 100; ++round) {
        {
            auto c = open();
            ASSERT_TRUE(c);
            int32_t busy = 0, result = 0;
            ASSERT_TRUE(c->StartWaitMeasuring(0, busy, "here", record, result));
            ASSERT_EQ(result, 1) << round;
            // Every other round resets; the others leave in the middle of the measurement.
            if (round % 2) {
                ASSERT_TRUE(c->Reset(0, "here", result));
                EXPECT_EQ(result, 1);
            }
        }
        ASSERT_TRUE(backend.waitForReset(static_cast<size_t>(round))) << round;
        if (round == 10) afterTen = allocatedBytes();
    }
    EXPECT_LT(allocatedBytes(), afterTen + 4 * sizeof(int32_t) * kSamples);
}

TEST_F(ServerUnderAttack, CollectedSamplesLeaveTheServerWithTheirAnswer)
{
    start();
    constexpr int32_t kSamples = 1 << 22;  // 16 MB
    const ParamArray record = ParamsFromWords(lineRecord(kSamples, 1));
    int32_t busy = 0, result = 0, status = 0;
    std::vector<int32_t> data;
    // Measured and collected, measured and reset before collection, measured and left behind by
    // a client that went without collecting it: after each the server keeps nothing of the
    // samples, since nobody can ask for them any more.
    enum class End { Collected, Reset, Left };
    for (End end : {End::Collected, End::Reset, End::Left}) {
        const size_t before = allocatedBytes();
        {
            auto c = open();
            ASSERT_TRUE(c);
            ASSERT_TRUE(c->StartWaitMeasuring(0, busy, "here", record, result));
            ASSERT_EQ(result, 1);
            backend.finish();
            if (end == End::Collected) {
                ASSERT_TRUE(c->GetMeasureData(0, status, data, kSamples, result));
                ASSERT_EQ(data.size(), static_cast<size_t>(kSamples));
                EXPECT_EQ(data.back(), 10 * (kSamples - 1));
                std::vector<int32_t>().swap(data);
            } else if (end == End::Reset) {
                ASSERT_TRUE(c->Reset(0, "here", result));
                ASSERT_EQ(result, 1);
            }
        }
        // The server lets the samples go right after their answer has gone out, or once the
        // connection of the client that could have collected them has ended.
        const auto deadline = Clock::now() + 20s;
        while (allocatedBytes() >= before + sizeof(int32_t) * kSamples / 4 && Clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_LT(allocatedBytes(), before + sizeof(int32_t) * kSamples / 4) << static_cast<int>(end);
    }
}
