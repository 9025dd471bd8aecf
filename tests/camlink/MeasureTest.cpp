#include "CamlinkFixture.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "Measure.h"
#include "Ops.h"
#include "Waiting.h"

using namespace camlink;
using K = EmulatedRequest::Kind;

class CamlinkMeasure : public CamlinkTest {
protected:
    EmulatedDevice dev;
    void One(EmulatedDevice d)
    {
        dev = d;
        Use({d});
        ASSERT_EQ(Init(), 1);
    }
    // The value the camera's converter gives at the n-th sample since a start.
    int32_t Pattern(uint64_t n) const
    {
        const uint32_t mask = dev.adcBits >= 16 ? 0xFFFF : (1u << dev.adcBits) - 1;
        return static_cast<int32_t>(EmulatedPattern(dev, n) & mask);
    }
    // Polls the state as a host does until the acquisition thread has left the running state.
    int32_t Settle()
    {
        int32_t state = CCD_STATE_RUNNING;
        const auto deadline = std::chrono::steady_clock::now() + waiting::kDeadline;
        while (state == CCD_STATE_RUNNING && std::chrono::steady_clock::now() < deadline) {
            EXPECT_TRUE(CCD_GetMeasureStatus(0, &state));
            if (state == CCD_STATE_RUNNING) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return state;
    }
    // The values of the vendor commands `request` in order.
    std::vector<uint32_t> Values(uint8_t request)
    {
        std::vector<uint32_t> v;
        for (const auto& r : Vendor())
            if (r.request == request) v.push_back(r.value);
        return v;
    }
    std::vector<size_t> Reads()
    {
        std::vector<size_t> v;
        for (const auto& r : emu->Log())
            if (r.kind == K::BulkRead) v.push_back(r.length);
        return v;
    }
};

TEST_F(CamlinkMeasure, LineCamerasOfEveryGenerationMeasureThePattern)
{
    struct Case {
        int sensor, generation, adc;
        bool restartEachScan;  // the camera starts every scan on its own
    } cases[] = {{3, 1, 12, true}, {3, 2, 12, true}, {3, 3, 12, false}, {21, 4, 14, false},
                 {1, 5, 16, false}, {1, 6, 12, false}, {24, 2, 12, true}};
    for (const Case& c : cases) {
        for (bool thread : {false, true}) {
            One(Camera(c.sensor, c.generation, "00001", c.adc));
            ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_SCANS, 3));
            CCDParameters p{};
            ASSERT_TRUE(CCD_GetParameters(0, &p));
            const int32_t P = p.Pixels, lead = Lib().Slots[0].LeadingDummies;
            const int32_t L = (Lib().Slots[0].TotalPixels + 255) / 256 * 256;
            std::vector<int32_t> result(3 * static_cast<size_t>(P) + 1, -1);
            ASSERT_TRUE(CCD_InitMeasuringData(0, result.data()));
            if (thread && c.generation == 5) {
                EXPECT_FALSE(CCD_StartMeasuring(0)) << "generation 5 measures lines only synchronously";
                continue;
            }
            if (thread) {
                ASSERT_TRUE(CCD_StartMeasuring(0));
                ASSERT_EQ(Settle(), CCD_STATE_READY);
            } else {
                ASSERT_TRUE(CCD_StartWaitMeasuring(0)) << c.sensor << "/" << c.generation;
            }
            std::vector<int32_t> data(3 * static_cast<size_t>(P));
            ASSERT_TRUE(CCD_GetData(0, data.data()));
            for (int32_t s = 0; s < 3; ++s)
                for (int32_t i = 0; i < P; i += 37) {
                    const uint64_t n = (c.restartEachScan ? 0 : static_cast<uint64_t>(s) * L) + lead + i;
                    ASSERT_EQ(result[static_cast<size_t>(s * P + i)], Pattern(n))
                        << c.sensor << "/" << c.generation << " scan " << s << " pixel " << i;
                    ASSERT_EQ(data[static_cast<size_t>(s * P + i)], Pattern(n));
                }
            EXPECT_EQ(result.back(), -1) << "nothing past the scans";
            // The measuring thread closes the device just after it reports the state: once it
            // has ended, no handle is left.
            EndWorker(Lib().Slots[0], nullptr);
            EXPECT_EQ(emu->OpenHandles(), 0);
        }
    }
}

// A spectrum file seen by the sensor comes back as every line of a measurement, whatever the
// controller does with dummies, packets, frames and strips on the way.
TEST_F(CamlinkMeasure, TheSpectrumOfAFileIsWhatEveryLineMeasures)
{
    struct Case {
        const char* keys;
        int32_t active;       // pixels in a line of the sensor
        int32_t scans, rows;  // lines of the result
        bool strips = false;  // two strips of columns 100..199 and 0..9
    } cases[] = {
        {"sensor=3\ngeneration=1\n", 1024, 3, 1},
        {"sensor=1\ngeneration=2\nspeed=full\n", 3648, 3, 1},
        {"sensor=24\ngeneration=2\n", 5150, 3, 1},
        {"sensor=24\ngeneration=3\n", 5150, 3, 1},
        {"sensor=21\ngeneration=4\nadc=14\n", 512, 3, 1},
        {"sensor=1\ngeneration=5\nadc=16\n", 3648, 3, 1},
        {"sensor=24\ngeneration=6\nspeed=full\n", 5150, 3, 1},
        {"sensor=12\ngeneration=3\n", 760, 2, 290},     // full frames in pieces: active pixels only
        {"sensor=12\ngeneration=4\nadc=14\n", 760, 1, 290},  // the stream: rows with their dummies
        {"sensor=13\ngeneration=4\n", 110, 3, 1, true}, // strips as whole sensor lines
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        std::vector<uint16_t> counts;
        std::string text;
        for (int32_t k = 0; k < (c.strips ? 1024 : c.active); ++k) {
            counts.push_back(static_cast<uint16_t>((k * 2654435761u >> 9) % 4096));
            text += std::to_string(counts.back()) + "\n";
        }
        WriteFile("line.txt", text);
        WriteFile("camera.emu", std::string("[camera]\npattern = file line.txt\n") + c.keys);
        std::vector<EmulatedDevice> devices;
        std::string error;
        ASSERT_TRUE(Emulator::LoadFile(folder + "/camera.emu", devices, error)) << error;
        One(devices[0]);
        if (c.strips) {
            ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_AREA_MODE, 3));
            ASSERT_TRUE(CCD_AddStrip(0, 100, 50, 199, 60));
            ASSERT_TRUE(CCD_AddStrip(0, 0, 10, 9, 20));
        }
        ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_SCANS, static_cast<float>(c.scans)));
        const size_t line = static_cast<size_t>(c.active), lines = static_cast<size_t>(c.scans) * c.rows;
        std::vector<int32_t> result(lines * line + 1, -1);
        ASSERT_TRUE(CCD_InitMeasuringData(0, result.data()));
        ASSERT_TRUE(CCD_StartWaitMeasuring(0));
        std::vector<int32_t> expected(line);
        if (c.strips) {
            // Sorted by top: columns 0..9, then 100..199.
            for (size_t k = 0; k < 10; ++k) expected[k] = counts[k];
            for (size_t k = 0; k < 100; ++k) expected[10 + k] = counts[100 + k];
        } else {
            expected.assign(counts.begin(), counts.end());
        }
        for (size_t l = 0; l < lines; ++l)
            ASSERT_EQ(std::vector<int32_t>(result.begin() + static_cast<ptrdiff_t>(l * line),
                                           result.begin() + static_cast<ptrdiff_t>((l + 1) * line)),
                      expected)
                << "line " << l;
        EXPECT_EQ(result.back(), -1);
    }
}

TEST_F(CamlinkMeasure, WordAndByteGetters)
{
    One(Camera(7, 2, "00001", 16));
    ASSERT_TRUE(CCD_InitMeasuring(0));
    ASSERT_TRUE(CCD_StartWaitMeasuring(0));
    std::vector<uint16_t> words(512);
    std::vector<uint8_t> bytes(512);
    ASSERT_TRUE(CCD_GetDataWord(0, words.data()));
    ASSERT_TRUE(CCD_GetDataByte(0, bytes.data()));
    EXPECT_EQ(words[100], Pattern(100));
    EXPECT_EQ(bytes[100], Pattern(100) >> 8);
}

TEST_F(CamlinkMeasure, ScanReadsCoverWholePackets)
{
    EmulatedDevice full = Camera(1, 2, "00001");
    full.highSpeed = false;
    One(full);
    ASSERT_TRUE(CCD_InitMeasuring(0));
    emu->ClearLog();
    ASSERT_TRUE(CCD_StartWaitMeasuring(0));
    EXPECT_EQ(Reads(), std::vector<size_t>{7296});  // K = 114 packets of 64 bytes
    One(Camera(1, 2, "00001"));
    ASSERT_TRUE(CCD_InitMeasuring(0));
    emu->ClearLog();
    ASSERT_TRUE(CCD_StartWaitMeasuring(0));
    EXPECT_EQ(Reads(), std::vector<size_t>{7680});  // K = 15 packets of 512 bytes
}

TEST_F(CamlinkMeasure, CommandSequences)
{
    // Synchronisation mode 16 over three scans: the first starts on the trigger, the others
    // restart internally.
    One(Camera(1, 2, "00001"));
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_SYNC_MODE, 16));
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_SCANS, 3));
    ASSERT_TRUE(CCD_InitMeasuring(0));
    emu->ClearLog();
    ASSERT_TRUE(CCD_StartWaitMeasuring(0));
    EXPECT_EQ(Values(0xC5), (std::vector<uint32_t>{2, 0, 1, 0, 1}));

    // 300 scans as 0xC1 1, 0xC2 44; an exposure of the minimum plus 301 steps as 0xC1 1, 0xC4 44.
    One(Camera(1, 3, "00001"));
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_SCANS, 300));
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_EXPOSURE, 7.296f * 302));
    ASSERT_TRUE(CCD_InitMeasuring(0));
    emu->ClearLog();
    ASSERT_TRUE(CCD_StartWaitMeasuring(0));
    auto v = Vendor();
    ASSERT_GE(v.size(), 4u);
    EXPECT_EQ(std::make_pair(v[0].request, v[0].value), std::make_pair(0xC1u, 1u));
    EXPECT_EQ(std::make_pair(v[1].request, v[1].value), std::make_pair(0xC2u, 44u));
    EXPECT_EQ(std::make_pair(v[2].request, v[2].value), std::make_pair(0xC1u, 1u));
    EXPECT_EQ(std::make_pair(v[3].request, v[3].value), std::make_pair(0xC4u, 44u));

    // The minimum sends 0xC2 on type 1; one step above it the counter 0 with 0xC5, 0xC6, 0xC1.
    One(Camera(1, 1, "00001"));
    ASSERT_TRUE(CCD_InitMeasuring(0));
    emu->ClearLog();
    ASSERT_TRUE(CCD_StartWaitMeasuring(0));
    EXPECT_EQ(Values(0xC2), std::vector<uint32_t>{0});
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_EXPOSURE, 14.592f));
    ASSERT_TRUE(CCD_InitMeasuring(0));
    emu->ClearLog();
    ASSERT_TRUE(CCD_StartWaitMeasuring(0));
    v = Vendor();
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].request, 0xC5u);
    EXPECT_EQ(v[1].request, 0xC6u);
    EXPECT_EQ(v[2].request, 0xC1u);
    EXPECT_EQ(v[3].request, 0xC9u);

    // A front-end offset of -5 as register 0x51 with 5.
    WriteFile("00001.cnf", "K2000=7\nOffset2000=-5\n");
    One(Camera(21, 4, "00001", 14));
    ASSERT_TRUE(CCD_InitMeasuring(0));
    emu->ClearLog();
    ASSERT_TRUE(CCD_StartWaitMeasuring(0));
    v = Vendor();
    ASSERT_GE(v.size(), 9u);
    const uint32_t expected[][2] = {{0xC9, 0}, {0xC1, 0x00}, {0xCB, 0xD8}, {0xC1, 0x10}, {0xCB, 0x40},
                                    {0xC1, 0x20}, {0xCB, 7},  {0xC1, 0x51}, {0xCB, 5}};
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(std::make_pair(v[i].request, v[i].value), std::make_pair(expected[i][0], expected[i][1])) << i;
}

TEST_F(CamlinkMeasure, FullFramesInPiecesKeepTheWholeFrame)
{
    // Sensor 12 on generation 3: 760 x 290 samples, 13 pieces of 32768 bytes and 14816 more.
    One(Camera(12, 3, "00001"));
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_SCANS, 2));
    const size_t image = 760 * 290;
    std::vector<int32_t> result(2 * image, -1);
    ASSERT_TRUE(CCD_InitMeasuringData(0, result.data()));
    emu->ClearLog();
    ASSERT_TRUE(CCD_StartMeasuring(0));
    ASSERT_EQ(Settle(), CCD_STATE_READY);
    std::vector<size_t> pieces(13, 32768);
    pieces.push_back(14816);
    std::vector<size_t> both = pieces;
    both.insert(both.end(), pieces.begin(), pieces.end());
    EXPECT_EQ(Reads(), both);
    for (size_t i = 0; i < image; i += 1001) {
        ASSERT_EQ(result[i], Pattern(i)) << i;
        ASSERT_EQ(result[image + i], Pattern(i)) << i;
    }
    // GetData gives the whole frame as it lies, not the last piece.
    std::vector<int32_t> data(image, -1);
    ASSERT_TRUE(CCD_GetData(0, data.data()));
    for (size_t i = 0; i < image; i += 997) ASSERT_EQ(data[i], Pattern(i)) << i;
    EXPECT_EQ(Values(0xC5), (std::vector<uint32_t>{1, 0, 1}));
}

TEST_F(CamlinkMeasure, FullFramesThroughTheStream)
{
    // Sensor 12 on generation 4: 442 packets of 1024 bytes, 20 dummies at the start of each row.
    One(Camera(12, 4, "00001", 14));
    const size_t P = 760, R = 290;
    std::vector<int32_t> result(P * R, -1);
    ASSERT_TRUE(CCD_InitMeasuringData(0, result.data()));
    ASSERT_TRUE(CCD_StartMeasuring(0));
    ASSERT_EQ(Settle(), CCD_STATE_READY);
    int32_t packets = 0;
    ASSERT_TRUE(CCDUSB_GetISONPacketsRead(0, &packets));
    EXPECT_EQ(packets, 442);
    for (size_t row = 0; row < R; row += 7)
        for (size_t c = 0; c < P; c += 13) ASSERT_EQ(result[row * P + c], Pattern(780 * row + 20 + c)) << row << "," << c;
    std::vector<int32_t> data(P * R, -1);
    ASSERT_TRUE(CCD_GetData(0, data.data()));
    EXPECT_EQ(data, result);
    bool streamStarted = false;
    for (const auto& r : emu->Log())
        if (r.kind == K::StartStream) {
            streamStarted = true;
            EXPECT_EQ(r.value, 1024u);
            EXPECT_EQ(r.index, 442u);
        }
    EXPECT_TRUE(streamStarted);

    // Generation 5: the start returns with the frame read from the stream into the buffer.
    One(Camera(16, 5, "00001", 14));
    const size_t P5 = 782, R5 = 582;
    std::vector<int32_t> frame(P5 * R5, -1);
    ASSERT_TRUE(CCD_InitMeasuringData(0, frame.data()));
    ASSERT_TRUE(CCD_StartMeasuring(0));
    ASSERT_TRUE(CCDUSB_GetISONPacketsRead(0, &packets));
    EXPECT_EQ(packets, 958);
    for (size_t row = 0; row < R5; row += 11)
        for (size_t c = 0; c < P5; c += 17) ASSERT_EQ(frame[row * P5 + c], Pattern(842 * row + 26 + c)) << row << "," << c;
}

TEST_F(CamlinkMeasure, StreamsThatStallOrBreakEndAsFailed)
{
    for (int fault = 0; fault < 3; ++fault) {
        One(Camera(13, 4, "00001"));
        EmulatorFaults f;
        // No frame at all, half of one, or packets that arrived broken.
        (fault == 0 ? f.endlessReads : fault == 1 ? f.shortReads : f.streamErrors) = true;
        emu->SetFaults(0, f);
        std::vector<int32_t> result(1024 * 256);
        ASSERT_TRUE(CCD_InitMeasuringData(0, result.data()));
        EXPECT_FALSE(CCD_StartWaitMeasuring(0));
        int32_t state = 0;
        ASSERT_TRUE(CCD_GetMeasureStatus(0, &state));
        EXPECT_EQ(state, CCD_STATE_FAILED);
        if (fault < 2) {
            EXPECT_GE(clock->Now().time_since_epoch(), std::chrono::milliseconds(20000));
        }
        EXPECT_FALSE(CCD_StartMeasuring(0));
        emu->SetFaults(0, {});
        ASSERT_TRUE(CCD_CameraReset(0));
        ASSERT_TRUE(CCD_GetMeasureStatus(0, &state));
        EXPECT_EQ(state, CCD_STATE_READY);
    }
}

TEST_F(CamlinkMeasure, ShortReadsAndFailedCommandsEndAsFailed)
{
    One(Camera(3, 2, "00001"));
    EmulatorFaults f;
    f.shortReads = true;
    emu->SetFaults(0, f);
    ASSERT_TRUE(CCD_InitMeasuring(0));
    ASSERT_TRUE(CCD_StartMeasuring(0));
    EXPECT_EQ(Settle(), CCD_STATE_FAILED);
    int32_t data[1024];
    EXPECT_FALSE(CCD_GetData(0, data));
    emu->SetFaults(0, {});
    ASSERT_TRUE(CCD_CameraReset(0));
    ASSERT_TRUE(CCD_InitMeasuring(0));
    f = {};
    f.failRequest = 2;
    emu->SetFaults(0, f);
    EXPECT_FALSE(CCD_StartWaitMeasuring(0));
    int32_t state = 0;
    ASSERT_TRUE(CCD_GetMeasureStatus(0, &state));
    EXPECT_EQ(state, CCD_STATE_FAILED);
}

TEST_F(CamlinkMeasure, StartNeedsAPreparedReadyCamera)
{
    One(Camera(3, 2, "00001"));
    EXPECT_FALSE(CCD_StartMeasuring(0));  // not prepared
    ASSERT_TRUE(CCD_InitMeasuring(0));
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_EXPOSURE, 20));
    EXPECT_FALSE(CCD_StartMeasuring(0));  // a parameter changed since
    ASSERT_TRUE(CCD_InitMeasuring(0));
    ASSERT_TRUE(CCD_StartWaitMeasuring(0));
    ASSERT_TRUE(CCD_StartWaitMeasuring(0));  // stays prepared
    One(Camera(6, 1, "00001"));
    ASSERT_TRUE(CCD_InitMeasuring(0));
    EXPECT_FALSE(CCD_StartMeasuring(0)) << "a type-1 area camera has nothing to measure";
}

// A parameter change ends a running measurement; what follows it, a preparation and a start,
// measures without a reset.
TEST_F(CamlinkMeasure, AParameterChangeThatEndsAMeasurementLeavesTheCameraReadyToPrepare)
{
    struct Case {
        const char* what;
        std::function<bool()> change;
    };
    const Case cases[] = {
        {"one parameter", [] { return CCD_SetParameter(0, CCD_PARAM_EXPOSURE, 20) != 0; }},
        {"the parameters",
         [] {
             CCDParameters p{};
             return CCD_GetParameters(0, &p) && CCD_SetParameters(0, &p);
         }},
        {"the extended parameters",
         [] {
             CCDExtendParameters p{};
             return CCD_GetExtendParameters(0, &p) && CCD_SetExtendParameters(0, &p);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        One(Camera(3, 3, "00001"));
        EmulatorFaults f;
        f.endlessReads = true;
        emu->SetFaults(0, f);
        ASSERT_TRUE(CCD_InitMeasuring(0));
        ASSERT_TRUE(CCD_StartMeasuring(0));
        ASSERT_TRUE(c.change());
        EXPECT_FALSE(Lib().Slots[0].Worker.joinable());
        emu->SetFaults(0, {});
        EXPECT_FALSE(CCD_StartMeasuring(0)) << "not prepared since the change";
        std::vector<int32_t> result(1024, -1);
        ASSERT_TRUE(CCD_InitMeasuringData(0, result.data()));
        emu->ClearLog();
        ASSERT_TRUE(CCD_StartMeasuring(0));
        ASSERT_EQ(Settle(), CCD_STATE_READY);
        for (int32_t i = 0; i < 1024; i += 101) ASSERT_EQ(result[static_cast<size_t>(i)], Pattern(static_cast<uint64_t>(i))) << i;
    }
}

TEST_F(CamlinkMeasure, GetDataRightAfterTheStartAndTheCallbackOfARunningCamera)
{
    One(Camera(3, 2, "00001"));
    EmulatorFaults f;
    f.endlessReads = true;
    emu->SetFaults(0, f);
    ASSERT_TRUE(CCD_InitMeasuring(0));
    ASSERT_TRUE(CCD_StartMeasuring(0));
    int32_t data[1024];
    EXPECT_FALSE(CCD_GetData(0, data));
    static std::atomic<int> calls{0};
    EXPECT_FALSE(CCD_InitMeasuringCallBack(0, [] { ++calls; }));
    EXPECT_NE(Lib().Slots[0].CompletionCallback, nullptr);
    // A reset ends the blocked read and waits for the thread before the camera is ready again.
    EXPECT_TRUE(CCD_CameraReset(0));
    EXPECT_FALSE(Lib().Slots[0].Worker.joinable());
    int32_t state = 0;
    ASSERT_TRUE(CCD_GetMeasureStatus(0, &state));
    EXPECT_EQ(state, CCD_STATE_READY);
}

TEST_F(CamlinkMeasure, ResetEndsAPrescanWait)
{
    One(Camera(8, 3, "00001"));  // capability 0x200
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_SYNC_MODE, 8));
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_PRESCAN_WAIT, 3));
    ASSERT_TRUE(CCD_InitMeasuring(0));
    emu->ClearLog();
    clock->sleeps.clear();
    ASSERT_TRUE(CCD_StartWaitMeasuring(0));
    EXPECT_EQ(Values(0xC5), (std::vector<uint32_t>{64, 72}));
    EXPECT_EQ(clock->Sleeps(), (std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(1000))));

    // In the thread the wait is a period longer; a reset during it ends the measurement.
    clock->sleeps.clear();
    std::atomic<bool> reset{false};
    clock->onSleep = [&](std::chrono::milliseconds d) {
        if (d.count() == 1000 && !reset.exchange(true)) Lib().Slots[0].MeasuringEnabled = false;
    };
    ASSERT_TRUE(CCD_StartMeasuring(0));
    EXPECT_EQ(Settle(), CCD_STATE_FAILED);
    clock->onSleep = nullptr;
    EXPECT_EQ(clock->Sleeps().size(), 1u);
    ASSERT_TRUE(CCD_CameraReset(0));
    ASSERT_TRUE(CCD_InitMeasuring(0));
    clock->sleeps.clear();
    ASSERT_TRUE(CCD_StartMeasuring(0));
    ASSERT_EQ(Settle(), CCD_STATE_READY);
    EXPECT_EQ(clock->Sleeps().size(), 4u);
}

// The longest pre-scan wait a setter takes is waited out, in the caller's thread and one period
// longer in the measurement's own, and a wait asked below none is none.
TEST_F(CamlinkMeasure, ThePrescanWaitIsWhatTheSetterTook)
{
    One(Camera(8, 3, "00001"));  // capability 0x200
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_SYNC_MODE, 8));
    // A wait that went on past the longest one ends the measurement, failed.
    std::atomic<int> waited{0};
    clock->onSleep = [&](std::chrono::milliseconds) {
        if (++waited > 65536) Lib().Slots[0].MeasuringEnabled = false;
    };
    struct Case {
        const char* what;
        std::function<bool(float)> set;
    };
    const Case setters[] = {
        {"one parameter", [](float v) { return CCD_SetParameter(0, CCD_PARAM_PRESCAN_WAIT, v) != 0; }},
        // A record that came by no setter: the measurement still waits no longer than a camera can.
        {"the record itself",
         [](float v) {
             std::lock_guard g(Lib().CameraLock);
             Lib().Slots[0].Record.PrescanWait = v;
             return true;
         }},
        {"the extended parameters",
         [](float v) {
             CCDExtendParameters e{};
             if (!CCD_GetExtendParameters(0, &e)) return false;
             e.PrescanWait = v;
             return CCD_SetExtendParameters(0, &e) != 0;
         }},
    };
    for (const Case& c : setters) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.set(1e30f));
        for (bool thread : {false, true}) {
            SCOPED_TRACE(thread);
            ASSERT_TRUE(CCD_InitMeasuring(0));
            emu->ClearLog();
            clock->sleeps.clear();
            waited = 0;
            if (thread) {
                ASSERT_TRUE(CCD_StartMeasuring(0));
                ASSERT_EQ(Settle(), CCD_STATE_READY);
            } else {
                ASSERT_TRUE(CCD_StartWaitMeasuring(0));
            }
            EXPECT_EQ(Values(0xC5), (std::vector<uint32_t>{64, 72}));
            const auto sleeps = clock->Sleeps();
            EXPECT_EQ(sleeps.size(), thread ? 65536u : 65535u);
            EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), std::chrono::milliseconds(1000)),
                      static_cast<std::ptrdiff_t>(sleeps.size()));
        }
        for (float below : {-1e30f, -1e15f, -1e6f, -1.0f}) {
            SCOPED_TRACE(below);
            ASSERT_TRUE(c.set(below));
            ASSERT_TRUE(CCD_InitMeasuring(0));
            emu->ClearLog();
            clock->sleeps.clear();
            ASSERT_TRUE(CCD_StartWaitMeasuring(0));
            EXPECT_EQ(Values(0xC5), (std::vector<uint32_t>{8})) << "no wait: the start of mode 8 at once";
            EXPECT_TRUE(clock->Sleeps().empty());
        }
    }
    clock->onSleep = nullptr;
}

// A camera holds the memory of its current measurement only: a smaller measurement after a
// large one gives back what it does not need, and a reset or a new enumeration gives back all.
TEST_F(CamlinkMeasure, ACameraHoldsTheFrameOfItsCurrentMeasurementOnly)
{
    struct Case {
        const char* what;
        std::function<bool()> prepare;
    };
    static std::vector<int32_t> result(64 * 1024);
    const Case preparations[] = {
        {"without a result buffer", [] { return CCD_InitMeasuring(0) != 0; }},
        {"with a result buffer", [] { return CCD_InitMeasuringData(0, result.data()) != 0; }},
    };
    const std::vector<uint16_t>& frame = Lib().Slots[0].Frame;
    for (const Case& c : preparations) {
        SCOPED_TRACE(c.what);
        One(Camera(3, 2, "00001"));  // 1024 pixels
        ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_SCANS, 64));
        ASSERT_TRUE(c.prepare());
        ASSERT_TRUE(CCD_StartMeasuring(0));
        ASSERT_EQ(Settle(), CCD_STATE_READY);
        EXPECT_EQ(frame.capacity(), 64u * 1024);

        ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_SCANS, 1));
        ASSERT_TRUE(c.prepare());
        EXPECT_EQ(frame.capacity(), 1024u);
        ASSERT_TRUE(CCD_StartWaitMeasuring(0));
        std::vector<int32_t> data(1024, -1);
        ASSERT_TRUE(CCD_GetData(0, data.data()));
        EXPECT_EQ(data[100], Pattern(100));

        ASSERT_TRUE(CCD_CameraReset(0));
        EXPECT_EQ(frame.capacity(), 0u);
        EXPECT_FALSE(CCD_GetData(0, data.data())) << "nothing measured since the reset";
        std::vector<uint16_t> words(1024);
        EXPECT_FALSE(CCD_GetDataWord(0, words.data()));

        ASSERT_TRUE(c.prepare());
        ASSERT_TRUE(CCD_StartWaitMeasuring(0));
        EXPECT_EQ(frame.capacity(), 1024u);
        ASSERT_EQ(Init(), 1);
        EXPECT_EQ(frame.capacity(), 0u);
        EXPECT_FALSE(CCD_GetData(0, data.data())) << "nothing measured since the enumeration";
    }

    // The continuous mode measures into buffers of its own: the frame before it goes.
    One(Camera(24, 6, "00001", 14));
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_SCANS, 6));
    ASSERT_TRUE(CCD_InitMeasuring(0));
    ASSERT_TRUE(CCD_StartWaitMeasuring(0));
    EXPECT_EQ(frame.capacity(), 6u * 5150);
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_AREA_MODE, 4));
    ASSERT_TRUE(CCD_InitMeasuring(0));
    EXPECT_EQ(frame.capacity(), 0u);
    EXPECT_TRUE(CCD_CameraReset(0));
}

// A host that took the samples in its result buffer gives the frame back at once instead of with
// its next measurement, and the library writes no more into that buffer.
TEST_F(CamlinkMeasure, ReleasingTheDataGivesTheFrameBackAndForgetsTheResultBuffer)
{
    One(Camera(3, 2, "00001"));  // 1024 pixels
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_SCANS, 64));
    const std::vector<uint16_t>& frame = Lib().Slots[0].Frame;
    std::vector<int32_t> result(64 * 1024, -1);

    // Not while the measurement writes to them.
    EmulatorFaults endless;
    endless.endlessReads = true;
    emu->SetFaults(0, endless);
    ASSERT_TRUE(CCD_InitMeasuringData(0, result.data()));
    ASSERT_TRUE(CCD_StartMeasuring(0));
    EXPECT_FALSE(CCD_ReleaseData(0));
    EXPECT_EQ(frame.capacity(), 64u * 1024);
    ASSERT_TRUE(CCD_CameraReset(0));
    emu->SetFaults(0, {});

    ASSERT_TRUE(CCD_InitMeasuringData(0, result.data()));
    ASSERT_TRUE(CCD_StartMeasuring(0));
    ASSERT_EQ(Settle(), CCD_STATE_READY);
    EXPECT_EQ(std::count(result.begin(), result.end(), -1), 0) << "measured into the buffer";
    ASSERT_TRUE(CCD_ReleaseData(0));
    EXPECT_EQ(frame.capacity(), 0u);
    EXPECT_EQ(Lib().Slots[0].ResultBuffer, nullptr);
    std::vector<int32_t> data(64 * 1024);
    EXPECT_FALSE(CCD_GetData(0, data.data()));
    std::vector<uint16_t> words(64 * 1024);
    EXPECT_FALSE(CCD_GetDataWord(0, words.data()));
    int32_t state = 0;
    ASSERT_TRUE(CCD_GetMeasureStatus(0, &state));
    EXPECT_EQ(state, CCD_STATE_READY);
    // The buffer is the caller's again: no start writes into it before it is given anew.
    std::fill(result.begin(), result.end(), -1);
    EXPECT_FALSE(CCD_StartMeasuring(0));
    EXPECT_FALSE(CCD_StartWaitMeasuring(0));
    EXPECT_EQ(std::count(result.begin(), result.end(), -1), 64 * 1024);
    ASSERT_TRUE(CCD_InitMeasuring(0));
    ASSERT_TRUE(CCD_StartWaitMeasuring(0));
    ASSERT_TRUE(CCD_GetData(0, data.data()));
    EXPECT_EQ(std::count(result.begin(), result.end(), -1), 64 * 1024);

    // The continuous mode keeps no such frame.
    One(Camera(24, 6, "00001", 14));
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_AREA_MODE, 4));
    ASSERT_TRUE(CCD_InitMeasuring(0));
    EXPECT_FALSE(CCD_ReleaseData(0));
}

TEST_F(CamlinkMeasure, StopMeasurementsEndsABlockedThread)
{
    // What unload and a new enumeration do before they free anything.
    One(Camera(1, 3, "00001"));
    EmulatorFaults f;
    f.endlessReads = true;
    emu->SetFaults(0, f);
    ASSERT_TRUE(CCD_InitMeasuring(0));
    ASSERT_TRUE(CCD_StartMeasuring(0));
    StopMeasurements(0);
    EXPECT_FALSE(Lib().Slots[0].Worker.joinable());
    EXPECT_EQ(Lib().Slots[0].MeasureState, CCD_STATE_FAILED);
    emu->SetFaults(0, {});
    ASSERT_TRUE(CCD_StartMeasuring(0) == 0);
    EXPECT_EQ(Init(), 1);
}

TEST_F(CamlinkMeasure, StripsOfTypeTwoAndOfTheStreamGenerations)
{
    for (int generation : {2, 3, 4}) {
        One(Camera(13, generation, "00001"));
        ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_AREA_MODE, 3));
        ASSERT_TRUE(CCD_AddStrip(0, 100, 50, 199, 60));
        ASSERT_TRUE(CCD_AddStrip(0, 0, 10, 9, 20));
        ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_SCANS, 3));
        emu->ClearLog();
        std::vector<int32_t> result(3 * 110, -1);
        ASSERT_TRUE(CCD_InitMeasuringData(0, result.data()));
        // The row table: an entry per sensor row.
        auto c1 = Values(0xC1);
        ASSERT_EQ(c1.size(), 256u);
        EXPECT_EQ(c1[9], 1u);
        EXPECT_EQ(c1[20], 3u);
        EXPECT_EQ(c1[49], 1u);
        EXPECT_EQ(c1[60], 3u);
        emu->ClearLog();
        ASSERT_TRUE(CCD_StartWaitMeasuring(0)) << generation;
        if (generation == 4) {
            // 3 scans x 2 strips x 1024 samples x 2 bytes: one read of 12288 bytes.
            EXPECT_EQ(Reads(), std::vector<size_t>{12288});
            // Sorted by top: the strip at row 10 first, each a whole sensor line.
            EXPECT_EQ(result[0], Pattern(0));
            EXPECT_EQ(result[10], Pattern(1024 + 100));
            EXPECT_EQ(result[110 + 10], Pattern(3 * 1024 + 100));
        } else {
            // 110 samples a line, read as one packet of 256 samples.
            EXPECT_EQ(Reads(), std::vector<size_t>(3, 512));
            const uint64_t line = generation == 2 ? 0 : 256;
            EXPECT_EQ(result[5], Pattern(5));
            EXPECT_EQ(result[110 + 5], Pattern(line + 5));
        }
        std::vector<int32_t> data(3 * 110, -1);
        ASSERT_TRUE(CCD_GetData(0, data.data()));
        EXPECT_EQ(data, result);
    }
}

TEST_F(CamlinkMeasure, ContinuousModeHandsTheBuffersOverInTurn)
{
    One(Camera(24, 6, "00001", 14));
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_SCANS, 10));
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_AREA_MODE, 4));
    float scans = 0;
    ASSERT_TRUE(CCD_GetParameter(0, CCD_PARAM_SCANS, &scans));
    EXPECT_EQ(scans, 6);
    EXPECT_FALSE(CCD_StartMeasuring(0)) << "not prepared";
    static std::atomic<int> published{0};
    published = 0;
    ASSERT_TRUE(CCD_InitMeasuringCallBack(0, [] { ++published; }));
    EXPECT_EQ(Lib().Slots[0].Cont.buffer[0].size(), 64512u);
    ASSERT_TRUE(CCD_StartMeasuring(0));
    const size_t values = 6 * 5150;
    std::vector<int32_t> data(values, -1);
    int taken = 0;
    // The workers fill their buffers when their threads get to run: on a loaded machine that may
    // take far longer than any count of polls, so the polling is bounded by time.
    const auto deadline = std::chrono::steady_clock::now() + waiting::kDeadline;
    while (taken < 4 && std::chrono::steady_clock::now() < deadline) {
        if (CCD_GetData(0, data.data())) {
            ++taken;
        } else {
            std::this_thread::yield();
        }
    }
    ASSERT_EQ(taken, 4);
    // Measurements read after the start: each buffer holds 6 lines of 5376 samples.
    for (size_t s = 0; s < 6; ++s)
        for (size_t c = 0; c < 5150; c += 101) ASSERT_EQ(data[s * 5150 + c], Pattern(s * 5376 + 195 + c)) << s << "," << c;
    std::vector<uint8_t> bytes(values);
    while (!CCD_GetDataByte(0, bytes.data()) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(bytes[0], static_cast<uint8_t>((Pattern(195) << 2) >> 8));
    // Five buffers were published; each worker announces one before it reads the next, so at
    // least the first three announcements have been made.
    const int announced = published.load();
    EXPECT_GE(announced, 3);
    EXPECT_TRUE(CCD_CameraReset(0));
    EXPECT_FALSE(Lib().Slots[0].Cont.workers[0].joinable());
}

TEST_F(CamlinkMeasure, ShortIntegrationOfSensor9)
{
    for (uint32_t mode : {2u, 1u}) {
        One(Camera(9, 3, "00001"));
        CCDExtendParameters e{};
        ASSERT_TRUE(CCD_GetExtendParameters(0, &e));
        e.ShortIntegration = 0.1f;
        e.SyncMode = mode;
        ASSERT_TRUE(CCD_SetExtendParameters(0, &e));
        ASSERT_TRUE(CCD_InitMeasuring(0));
        emu->ClearLog();
        ASSERT_TRUE(CCD_StartWaitMeasuring(0));
        // 0.1 ms in periods of 8 clocks at 500 kHz: 6.25 -> 6, less 2.
        EXPECT_EQ(Values(0xCA), mode == 2 ? std::vector<uint32_t>{4} : std::vector<uint32_t>{}) << mode;
    }
}

TEST_F(CamlinkMeasure, ContinuousModeRefusesWhatItCannotDo)
{
    One(Camera(24, 6, "00001", 14));
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_AREA_MODE, 4));
    Lib().Slots[0].MeasureState = CCD_STATE_FAILED;
    EXPECT_FALSE(CCD_InitMeasuring(0));
    Lib().Slots[0].MeasureState = CCD_STATE_READY;
    ASSERT_TRUE(CCD_InitMeasuring(0));
    EmulatorFaults f;
    f.failAllRequests = true;
    emu->SetFaults(0, f);
    EXPECT_FALSE(CCD_StartMeasuring(0));
    int32_t state = 0;
    ASSERT_TRUE(CCD_GetMeasureStatus(0, &state));
    EXPECT_EQ(state, CCD_STATE_FAILED);
    emu->SetFaults(0, {});
    EXPECT_TRUE(CCD_CameraReset(0));
    // A second set-up replaces the workers of the first.
    ASSERT_TRUE(CCD_InitMeasuring(0));
    ASSERT_TRUE(CCD_InitMeasuring(0));
    EXPECT_TRUE(CCD_CameraReset(0));
}

TEST_F(CamlinkMeasure, ResetEndsASynchronousMeasurementBlockedInARead)
{
    One(Camera(1, 3, "00001"));
    EmulatorFaults f;
    f.endlessReads = true;
    emu->SetFaults(0, f);
    ASSERT_TRUE(CCD_InitMeasuring(0));
    std::atomic<int> result{-1};
    std::thread host([&] { result = CCD_StartWaitMeasuring(0); });
    // The measurement holds the library lock; the reset does not need it to get through.
    while (Lib().Slots[0].MeasureState != CCD_STATE_RUNNING) std::this_thread::yield();
    EXPECT_TRUE(CCD_CameraReset(0));
    host.join();
    EXPECT_EQ(result, 0);
    int32_t state = 0;
    ASSERT_TRUE(CCD_GetMeasureStatus(0, &state));
    EXPECT_EQ(state, CCD_STATE_READY);
}

TEST_F(CamlinkMeasure, Generation5WithoutABufferTakesTheFrameThroughGetData)
{
    One(Camera(13, 5, "00001", 14));
    ASSERT_TRUE(CCD_InitMeasuring(0));
    ASSERT_TRUE(CCD_StartMeasuring(0));  // returns with the whole frame read
    int32_t units = 0;
    ASSERT_TRUE(CCDUSB_GetISONPacketsRead(0, &units));
    EXPECT_EQ(units, 512);
    emu->ClearLog();
    std::vector<int32_t> frame(1024 * 256, -1);
    ASSERT_TRUE(CCD_GetData(0, frame.data()));
    for (size_t i = 0; i < frame.size(); i += 4099) ASSERT_EQ(frame[i], Pattern(i)) << i;
    // The frame is the library's: a second copy gives it again, and neither reads the stream.
    std::vector<int32_t> again(frame.size(), -1);
    ASSERT_TRUE(CCD_GetData(0, again.data()));
    EXPECT_EQ(again, frame);
    for (const auto& r : emu->Log()) EXPECT_NE(r.kind, K::ReadRing);
}

// Generation 5 is ready only once a whole frame was read, and a frame is made only of what the
// camera sent after its start: half a frame fails the start and leaves the camera failed (so
// that the next start cannot make a frame of two), and half a frame sent before a start (on a
// trigger nobody asked for) is dropped.
TEST_F(CamlinkMeasure, Generation5FramesAreWholeAndSentAfterTheStart)
{
    const size_t P = 760, R = 290;  // sensor 12: 20 dummies before each row of 780
    std::vector<int32_t> frame(P * R, -1);
    auto expectTheFrame = [&] {
        for (size_t row = 0; row < R; row += 7)
            for (size_t c = 0; c < P; c += 13) ASSERT_EQ(frame[row * P + c], Pattern(780 * row + 20 + c)) << row << "," << c;
        std::vector<int32_t> data(P * R, -1);
        ASSERT_TRUE(CCD_GetData(0, data.data()));
        EXPECT_EQ(data, frame);
    };
    EmulatorFaults half;
    half.shortReads = true;

    One(Camera(12, 5, "00001", 14));
    ASSERT_TRUE(CCD_InitMeasuringData(0, frame.data()));
    emu->SetFaults(0, half);
    EXPECT_FALSE(CCD_StartMeasuring(0));
    int32_t state = 0;
    ASSERT_TRUE(CCD_GetMeasureStatus(0, &state));
    EXPECT_EQ(state, CCD_STATE_FAILED);
    emu->SetFaults(0, {});
    EXPECT_FALSE(CCD_StartMeasuring(0)) << "a failed camera starts only after a reset";
    std::vector<int32_t> data(P * R, -1);
    EXPECT_FALSE(CCD_GetData(0, data.data()));
    ASSERT_TRUE(CCD_CameraReset(0));
    ASSERT_TRUE(CCD_InitMeasuringData(0, frame.data()));
    ASSERT_TRUE(CCD_StartMeasuring(0));
    expectTheFrame();

    One(Camera(12, 5, "00001", 14));
    ASSERT_TRUE(CCD_InitMeasuringData(0, frame.data()));
    emu->SetFaults(0, half);
    {
        auto handle = emu->Open(0);
        uint8_t reply = 0;
        ASSERT_TRUE(handle->VendorRequest(0xC5, 1, 0, std::span<uint8_t>(&reply, 1)));
    }
    emu->SetFaults(0, {});
    ASSERT_TRUE(CCD_StartMeasuring(0));
    expectTheFrame();
}
