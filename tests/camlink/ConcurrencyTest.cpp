#include "CamlinkFixture.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include "Library.h"

using namespace camlink;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

class CamlinkConcurrency : public CamlinkTest {
protected:
    // How long the stress test runs: a couple of seconds in the ordinary test run; a
    // ThreadSanitizer run sets CAMLINK_STRESS_SECONDS for longer.
    static std::chrono::seconds StressDuration()
    {
        const char* text = std::getenv("CAMLINK_STRESS_SECONDS");
        const int seconds = text ? std::atoi(text) : 0;
        return std::chrono::seconds(seconds > 0 ? seconds : 2);
    }
    int32_t Pattern(const EmulatedDevice& d, uint64_t n) const
    {
        const uint32_t mask = d.adcBits >= 16 ? 0xFFFF : (1u << d.adcBits) - 1;
        return static_cast<int32_t>(EmulatedPattern(d, n) & mask);
    }
};

// The getters test the state and copy under one lock: a copy that waited for the lock while a
// new measurement was started does not hand out the frame that measurement is writing.
TEST_F(CamlinkConcurrency, ACopyThatWaitedForTheLockSeesTheNewMeasurement)
{
    Use({Camera(3, 2, "00001")});
    ASSERT_EQ(Init(), 1);
    ASSERT_TRUE(CCD_InitMeasuring(0));
    ASSERT_TRUE(CCD_StartWaitMeasuring(0));
    EmulatorFaults f;
    f.endlessReads = true;
    emu->SetFaults(0, f);
    std::vector<int32_t> data(1024);
    std::vector<uint16_t> words(1024);
    std::vector<uint8_t> bytes(1024);
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        std::unique_lock hold(Lib().CameraLock);
        const uint64_t contentions = Lib().CameraLock.Contentions();
        std::atomic<int> got{-1};
        std::thread host([&] {
            got = kind == 0 ? CCD_GetData(0, data.data())
                            : kind == 1 ? CCD_GetDataWord(0, words.data()) : CCD_GetDataByte(0, bytes.data());
        });
        // The copy waits for the lock now (or, not taking it, has copied already).
        while (got < 0 && Lib().CameraLock.Contentions() == contentions) std::this_thread::yield();
        const bool started = CCD_StartMeasuring(0);
        hold.unlock();
        host.join();
        ASSERT_TRUE(started);
        EXPECT_EQ(got, 0);
        ASSERT_TRUE(CCD_CameraReset(0));
        ASSERT_TRUE(CCD_InitMeasuring(0));
    }
}

// Two hosts measuring, one polling, one resetting and one running the continuous mode, all on
// one camera. The library neither hangs nor aborts, each thread has exactly one joiner (the
// ThreadSanitizer build reports any race), what the hosts copy is what the sensor saw, and
// afterwards the camera measures as before.
TEST_F(CamlinkConcurrency, MeasuringPollingResettingAndContinuousModeTogether)
{
    const EmulatedDevice camera = Camera(24, 6, "00001", 14);
    Use({camera});
    ASSERT_EQ(Init(), 1);
    constexpr int32_t kScans = 2, kPixels = 5150;
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_SCANS, kScans));
    // What the sensor sees: the active pixels (after 195 dummies) of lines of 5376 samples.
    const uint64_t line = (5376 + 255) / 256 * 256;
    std::vector<int32_t> seen(kScans * kPixels);
    for (int32_t s = 0; s < kScans; ++s)
        for (int32_t i = 0; i < kPixels; ++i) seen[static_cast<size_t>(s * kPixels + i)] = Pattern(camera, s * line + 195 + i);
    const auto until = steady_clock::now() + StressDuration();
    std::atomic<int> measured{0}, continuous{0}, polls{0}, resets{0}, wrong{0};
    static std::atomic<int> published{0};
    // What may abandon a measurement or zero its frame before its host copies it: each host's
    // preparation, the changes of mode, the resets. Odd while one is under way.
    std::atomic<uint64_t> interruptions[4]{};
    auto around = [&](int who, auto call) {
        ++interruptions[who];
        const auto result = call();
        ++interruptions[who];
        return result;
    };
    // The interruptions but the host's own, when none is under way; empty otherwise.
    auto quiet = [&](int self) {
        std::vector<uint64_t> v;
        for (int who = 0; who < 4; ++who) {
            const uint64_t n = interruptions[who];
            if (who == self) continue;
            if (n % 2) return std::vector<uint64_t>{};
            v.push_back(n);
        }
        return v;
    };
    // The hosts' buffers outlive every measurement: the last reset comes before they go.
    std::vector<int32_t> results[2], copies[3];
    for (auto& r : results) r.assign(kScans * kPixels, 0);
    for (auto& c : copies) c.assign(kScans * kPixels, 0);

    auto measuring = [&](int k) {
        while (steady_clock::now() < until) {
            const std::vector<uint64_t> before = quiet(k);
            if (!around(k, [&] { return CCD_InitMeasuringData(0, results[k].data()); }) || !CCD_StartMeasuring(0)) {
                std::this_thread::yield();
                continue;
            }
            int32_t state = CCD_STATE_RUNNING;
            const auto give = steady_clock::now() + milliseconds(200);
            while (state == CCD_STATE_RUNNING && steady_clock::now() < give && CCD_GetMeasureStatus(0, &state))
                std::this_thread::yield();
            if (state != CCD_STATE_READY) continue;
            std::fill(copies[k].begin(), copies[k].end(), -1);
            if (!CCD_GetData(0, copies[k].data())) continue;
            ++measured;
            if (copies[k] == seen) continue;
            // When nothing came between the preparation and the copy, the copy is this
            // measurement's, whole. Otherwise it may also be a frame prepared and never measured
            // (all zeros) or none at all; never a mixture or other values.
            auto all = [&](int32_t x) { return std::all_of(copies[k].begin(), copies[k].end(), [x](int32_t v) { return v == x; }); };
            if ((!before.empty() && quiet(k) == before) || !(all(0) || all(-1))) ++wrong;
        }
    };
    auto continuousMode = [&] {
        std::vector<uint16_t> words(kScans * kPixels);
        const std::vector<uint16_t> seenWords(seen.begin(), seen.end());
        while (steady_clock::now() < until) {
            around(2, [] { return CCD_SetParameter(0, CCD_PARAM_AREA_MODE, 4); });
            if (around(2, [] { return CCD_InitMeasuringCallBack(0, [] { ++published; }); }) && CCD_StartMeasuring(0)) {
                // A while of buffers, taken as a host's timer would. A buffer handed over is one
                // whole measurement of the camera's, whatever else happens.
                const auto round = steady_clock::now() + milliseconds(100);
                while (steady_clock::now() < round) {
                    std::fill(copies[2].begin(), copies[2].end(), -1);
                    if (CCD_GetData(0, copies[2].data())) {
                        ++continuous;
                        if (copies[2] != seen) ++wrong;
                    }
                    std::fill(words.begin(), words.end(), 0xFFFF);
                    if (CCD_GetDataWord(0, words.data())) {
                        ++continuous;
                        if (words != seenWords) ++wrong;
                    }
                    std::this_thread::sleep_for(milliseconds(1));
                }
            }
            around(2, [] { return CCD_SetParameter(0, CCD_PARAM_AREA_MODE, 2); });
            // A while of the ordinary mode, for the measuring hosts.
            std::this_thread::sleep_for(milliseconds(50));
        }
    };
    auto polling = [&] {
        do {
            int32_t state = 0, packets = 0;
            float scans = 0;
            CCDExtendParameters e{};
            CCD_GetMeasureStatus(0, &state);
            CCD_GetParameter(0, CCD_PARAM_SCANS, &scans);
            CCD_GetExtendParameters(0, &e);
            CCDUSB_GetISONPacketsRead(0, &packets);
            ++polls;
            // As often as a host's timer could; a loop without pause only starves the others.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        } while (steady_clock::now() < until);
    };
    auto resetting = [&] {
        // A round at least, however late the thread gets to run.
        for (int i = 0; i == 0 || steady_clock::now() < until; ++i) {
            if (i % 4 == 0) {
                // A camera that stops answering: reads block until the reset ends them.
                EmulatorFaults f;
                f.endlessReads = true;
                emu->SetFaults(0, f);
                std::this_thread::sleep_for(milliseconds(1));
            }
            around(3, [] { return CCD_CameraReset(0); });
            emu->SetFaults(0, {});
            ++resets;
            std::this_thread::sleep_for(milliseconds(10));
        }
    };

    std::atomic<int> running{5};
    std::vector<std::thread> threads;
    auto counted = [&](auto body) {
        return std::thread([&running, body] {
            body();
            --running;
        });
    };
    threads.push_back(counted([&] { measuring(0); }));
    threads.push_back(counted([&] { measuring(1); }));
    threads.push_back(counted(continuousMode));
    threads.push_back(counted(polling));
    threads.push_back(counted(resetting));
    // A library that hangs fails here instead of stopping the test run.
    const auto bound = until + std::chrono::seconds(120);
    while (running > 0 && steady_clock::now() < bound) std::this_thread::sleep_for(milliseconds(10));
    if (running > 0) {
        std::fprintf(stderr, "the camera library hung: %d threads did not end\n", running.load());
        std::abort();
    }
    for (auto& t : threads) t.join();

    // How many measurements get through depends on how the threads meet (a reset or a change of
    // mode abandons what runs); the counts are told, not required. Every copy looked at must be
    // what the sensor saw.
    EXPECT_GT(resets, 0);
    EXPECT_GT(polls, 0);
    EXPECT_EQ(wrong, 0) << "of " << measured << " copies of measurements and " << continuous << " buffers";
    // Afterwards the camera is as it was: one reset, and it measures the pattern.
    ASSERT_TRUE(CCD_CameraReset(0));
    EXPECT_FALSE(Lib().Slots[0].Worker.joinable());
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_AREA_MODE, 2));
    std::vector<int32_t> result(kScans * kPixels, -1);
    ASSERT_TRUE(CCD_InitMeasuringData(0, result.data()));
    ASSERT_TRUE(CCD_StartWaitMeasuring(0));
    EXPECT_EQ(result, seen);
    std::printf("measured %d, continuous buffers %d (%d published), polls %d, resets %d\n", measured.load(),
                continuous.load(), published.load(), polls.load(), resets.load());
}

namespace {

bool WorkerRunning(CameraSlot& s)
{
    std::lock_guard g(s.WorkerLock);
    return !s.WorkerDone;
}

// The emulated cameras, with a hook that runs once, as the library opens its n-th device from
// now; and what was measuring when the table was last looked for cameras (Init has cleared it).
class HookedDriver final : public UsbDriver {
public:
    explicit HookedDriver(std::shared_ptr<Emulator> emulator) : emu_(std::move(emulator)) {}
    void Rescan() override
    {
        for (CameraSlot& s : Lib().Slots) measuringAtRescan = measuringAtRescan || WorkerRunning(s);
        emu_->Rescan();
    }
    std::unique_ptr<UsbDevice> Open(int instance) override
    {
        std::function<void()> hook;
        {
            std::lock_guard g(lock_);
            if (hook_ && --opens_ == 0) hook = std::exchange(hook_, nullptr);
        }
        if (hook) hook();
        return emu_->Open(instance);
    }
    void AtOpen(int n, std::function<void()> hook)
    {
        std::lock_guard g(lock_);
        opens_ = n;
        hook_ = std::move(hook);
    }

private:
    std::shared_ptr<Emulator> emu_;
    std::mutex lock_;
    std::function<void()> hook_;
    int opens_ = 0;

public:
    std::atomic<bool> measuringAtRescan{false};
};

}  // namespace

// A start from another thread while Init stops the measurements: whenever it comes, Init ends
// it before it clears the slots, and no measurement runs over the cleared table afterwards.
TEST_F(CamlinkConcurrency, AStartWhileInitStopsTheMeasurementsDoesNotOutliveIt)
{
    Use({Camera(3, 3, "00001")});
    auto hooked = std::make_shared<HookedDriver>(emu);
    SetDriver(hooked);
    ASSERT_EQ(Init(), 1);
    // The started measurement waits in its read until something ends it.
    EmulatorFaults f;
    f.endlessReads = true;
    emu->SetFaults(0, f);
    std::future<int> start;
    // Init has stopped the measurement of the first slot and goes on to the second.
    hooked->AtOpen(2, [&] {
        const uint64_t contentions = Lib().CameraLock.Contentions();
        start = std::async(std::launch::async, [] { return CCD_InitMeasuring(0) && CCD_StartMeasuring(0) ? 1 : 0; });
        // The start gets as far as it can while Init waits here: to its end, or to the library
        // lock should Init hold it; a start that waits for the lock is refused once Init has let
        // it go.
        while (start.wait_for(milliseconds(0)) != std::future_status::ready &&
               Lib().CameraLock.Contentions() == contentions)
            std::this_thread::yield();
    });
    hooked->measuringAtRescan = false;
    ASSERT_EQ(Init(), 1);
    ASSERT_TRUE(start.valid());
    EXPECT_EQ(start.get(), 1) << "the start came before the slots were cleared";
    EXPECT_FALSE(hooked->measuringAtRescan) << "a measurement reads over the slots Init cleared";
    EXPECT_FALSE(WorkerRunning(Lib().Slots[0]));
    emu->SetFaults(0, {});
}

// Whether another thread holds the library lock.
static bool HeldElsewhere()
{
    return std::async(std::launch::async, [] {
               if (!Lib().CameraLock.try_lock()) return true;
               Lib().CameraLock.unlock();
               return false;
           }).get();
}

// Identification lookups, starts and status polls of one host while another enumerates again
// and again. Each of the host's calls waits for an enumeration under way, which rewrites the
// table under the library lock; the library neither hangs nor leaves a measurement behind (the
// ThreadSanitizer build reports any other access to a slot without the lock). The text of an
// identification is the slot's own: a host reads it while nobody enumerates.
TEST_F(CamlinkConcurrency, IdentificationsAndStartsWhileInitRuns)
{
    Use({Camera(3, 3, "00001"), Camera(21, 4, "00002", 14)});
    auto hooked = std::make_shared<HookedDriver>(emu);
    SetDriver(hooked);
    ASSERT_EQ(Init(), 2);

    struct Call {
        const char* what;
        int (*call)();
    };
    const Call calls[] = {
        {"serial number", [] {
             const char* text = nullptr;
             return CCD_GetSerialNum(1, &text) && text ? 1 : 0;
         }},
        {"preparation", [] { return CCD_InitMeasuring(0) ? 1 : 0; }},
        {"start", [] { return CCD_StartMeasuring(0) ? 1 : 0; }},
        {"status", [] {
             int32_t state = 0;
             return CCD_GetMeasureStatus(1, &state) ? 1 : 0;
         }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        bool underLock = false, answered = false;
        std::atomic<bool> done{false};
        std::future<int> host;
        // Init's first open under its lock, after the stops of the three slots.
        hooked->AtOpen(4, [&] {
            underLock = HeldElsewhere();
            const uint64_t contentions = Lib().CameraLock.Contentions();
            host = std::async(std::launch::async, [&c, &done] {
                const int result = c.call();
                done = true;
                return result;
            });
            while (!done && Lib().CameraLock.Contentions() == contentions) std::this_thread::yield();
            answered = done;
        });
        ASSERT_EQ(Init(), 2);
        ASSERT_TRUE(host.valid());
        host.get();
        ASSERT_TRUE(underLock) << "the call was not made while Init held the library lock";
        EXPECT_FALSE(answered) << "answered while Init rewrote the table";
    }

    const auto until = steady_clock::now() + milliseconds(1000);
    std::atomic<int> inits{0}, starts{0}, lookups{0};
    // A round at least on each side, however late its thread gets to run.
    std::thread enumerating([&] {
        do {
            int32_t n = 0;
            CCD_Init(nullptr, nullptr, &n);
            ++inits;
        } while (steady_clock::now() < until);
    });
    std::thread hosting([&] {
        for (int i = 0; i < 2 || steady_clock::now() < until; ++i) {
            const int32_t k = i % 2;
            const char* text = nullptr;
            if (CCD_GetSerialNum(k, &text) && text) ++lookups;
            if (CCD_InitMeasuring(k) && CCD_StartMeasuring(k)) ++starts;
            int32_t state = 0;
            CCD_GetMeasureStatus(k, &state);
        }
    });
    enumerating.join();
    hosting.join();
    EXPECT_GT(inits, 0);
    EXPECT_GT(lookups, 0);
    ASSERT_EQ(Init(), 2);
    for (CameraSlot& s : Lib().Slots) EXPECT_FALSE(WorkerRunning(s));
    std::printf("enumerations %d, starts %d\n", inits.load(), starts.load());
}
