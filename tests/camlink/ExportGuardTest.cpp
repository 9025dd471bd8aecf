#include "CamlinkFixture.h"
#include "Waiting.h"

#include <new>
#include <stdexcept>

using namespace camlink;

namespace {

// A back end that fails as no device does: every open throws.
class ThrowingDriver final : public UsbDriver {
public:
    explicit ThrowingDriver(bool memory) : memory_(memory) {}
    void Rescan() override {}
    std::unique_ptr<UsbDevice> Open(int) override
    {
        if (memory_) throw std::bad_alloc();
        throw std::runtime_error("the driver gave up");
    }

private:
    bool memory_;
};

}  // namespace

class CamlinkExportGuard : public CamlinkTest {};

// Whatever throws inside the library ends as the export's failure value and a notice that names
// the export; the host goes on.
TEST_F(CamlinkExportGuard, NoExceptionLeavesAnExport)
{
    for (bool memory : {true, false}) {
        SCOPED_TRACE(memory ? "bad_alloc" : "runtime_error");
        Use({Camera(3, 2, "00001")});
        ASSERT_EQ(Init(), 1);
        ASSERT_TRUE(CCD_InitMeasuring(0));
        SetDriver(std::make_shared<ThrowingDriver>(memory));
        const std::string why = memory ? "not enough memory" : "the driver gave up";

        struct Call {
            const char* name;
            std::function<CCDBool()> call;
        } calls[] = {
            {"CCDUSB_HitTest", [] { return CCD_HitTest(0); }},
            {"CCDUSB_CameraReset", [] { return CCD_CameraReset(0); }},
            {"CCDUSB_SetPIN3", [] { return CCDUSB_SetPIN3(1); }},
            {"CCDUSB_SynchPIN", [] { return CCDUSB_SynchPIN(); }},
            {"CCDUSB_Init", [] {
                 int32_t n = 0;
                 return CCD_Init(nullptr, nullptr, &n);
             }},
        };
        for (const Call& c : calls) {
            ClearMessages();
            EXPECT_EQ(c.call(), 0) << c.name;
            EXPECT_EQ(LastMessage(), std::string(c.name) + " failed: " + why + ".") << c.name;
        }
        SetDriver(nullptr);
    }
}

// A measurement that throws in its own thread or in the caller's ends failed, with the reason.
TEST_F(CamlinkExportGuard, AMeasurementThatThrowsEndsFailed)
{
    // The pre-scan wait of a type-1 camera is where the clock throws.
    Use({Camera(1, 1, "00001")});
    ASSERT_EQ(Init(), 1);
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_SYNC_MODE, 8));
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_PRESCAN_WAIT, 1));
    bool memory = true;
    clock->onSleep = [&](std::chrono::milliseconds d) {
        if (d.count() != 1000) return;
        if (memory) throw std::bad_alloc();
        throw std::runtime_error("the clock stopped");
    };
    ASSERT_TRUE(CCD_InitMeasuring(0));
    ClearMessages();
    EXPECT_FALSE(CCD_StartWaitMeasuring(0));
    EXPECT_EQ(LastMessage(), "Camera 0: the measurement failed: not enough memory.");
    int32_t state = 0;
    ASSERT_TRUE(CCD_GetMeasureStatus(0, &state));
    EXPECT_EQ(state, CCD_STATE_FAILED);

    memory = false;
    ASSERT_TRUE(CCD_CameraReset(0));
    ASSERT_TRUE(CCD_InitMeasuring(0));
    ClearMessages();
    ASSERT_TRUE(CCD_StartMeasuring(0));
    const auto deadline = std::chrono::steady_clock::now() + waiting::kDeadline;
    do {
        ASSERT_TRUE(CCD_GetMeasureStatus(0, &state));
    } while (state == CCD_STATE_RUNNING && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(state, CCD_STATE_FAILED);
    EXPECT_EQ(LastMessage(), "Camera 0: the measurement failed: the clock stopped.");
    clock->onSleep = nullptr;
}

// A scan count no camera can deliver is refused when the measurement is prepared, with the size
// it would need; a large count that fits is still taken.
TEST_F(CamlinkExportGuard, AMeasurementBeyondTheBoundIsRefusedAtPreparation)
{
    Use({Camera(3, 1, "00001")});  // type 1 takes any scan count
    ASSERT_EQ(Init(), 1);
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_SCANS, 2e9f));
    ClearMessages();
    EXPECT_FALSE(CCD_InitMeasuring(0));
    // 2e9 scans of 1024 pixels kept and 1024 samples read, two bytes each.
    EXPECT_EQ(LastMessage(), "Camera 0: a measurement of 2000000000 scans needs 8192000000000 bytes of buffers, more "
                             "than the 1073741824 (1 GiB) any camera delivers; it was refused.");
    EXPECT_FALSE(CCD_StartMeasuring(0));
    EXPECT_FALSE(CCD_StartWaitMeasuring(0));
    // 262144 scans need exactly 1 GiB.
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_SCANS, 262144));
    EXPECT_TRUE(CCD_InitMeasuring(0));
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_SCANS, 262145));
    EXPECT_FALSE(CCD_InitMeasuring(0));
}

// A host that repeats a failing call keeps one notice, not one per call.
TEST_F(CamlinkExportGuard, ARepeatedNoticeIsKeptOnce)
{
    Use({Camera(3, 1, "00001")});
    ASSERT_EQ(Init(), 1);
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_SCANS, 1e9f));
    ClearMessages();
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(CCD_InitMeasuring(0));
    const std::string text = LastMessage();
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}
