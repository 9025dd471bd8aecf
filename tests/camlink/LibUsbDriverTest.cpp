// The libusb back end over a stand-in for the USB stack: what real cameras do that the emulator
// cannot show (requests that never end, unplugs under way, permissions, descriptors).
#include <atomic>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "CamlinkFixture.h"
#include "FakeLibUsb.h"
#include "LibUsbDriver.h"

using namespace camlink;
using fakeusb::ControlAnswer;
using fakeusb::FakeLibUsb;

namespace {

std::string LineCameraId() { return ::Camera(1, 2, "00412").Identification(); }

class CamlinkLibUsbDriver : public CamlinkTest {
protected:
    void SetUp() override
    {
        CamlinkTest::SetUp();
        fake = std::make_shared<FakeLibUsb>();
        driver = MakeLibUsbDriver(fake);
        SetDriver(driver);
    }
    void TearDown() override
    {
        driver.reset();
        CamlinkTest::TearDown();
    }
    std::unique_ptr<UsbDevice> OpenFirst()
    {
        driver->Rescan();
        return driver->Open(0);
    }
    // A camera whose stream runs as `rec` asks.
    std::unique_ptr<UsbDevice> Streaming(const StreamRecord& rec, fakeusb::Device*& cam)
    {
        cam = &fake->Add(fakeusb::Camera(LineCameraId()));
        auto dev = OpenFirst();
        EXPECT_NE(dev, nullptr);
        if (dev) {
            EXPECT_TRUE(dev->StartIsoStream(rec));
        }
        return dev;
    }
    // A ring read of up to rec.packetCount packets that brings `packets` of them; its bytes.
    std::vector<uint8_t> Take(UsbDevice& dev, const StreamRecord& rec, size_t packets)
    {
        std::vector<uint8_t> ring((rec.packetSize + kIsoDescriptorBytes) * rec.packetCount);
        size_t got = 0;
        EXPECT_TRUE(dev.ReadIsoRing(rec, ring, got));
        EXPECT_EQ(got, packets * (rec.packetSize + kIsoDescriptorBytes));
        return ring;
    }
    // Queues packets, whole transfers of them, and waits until the back end has had them all.
    void QueueIso(fakeusb::Device& d, std::vector<fakeusb::IsoPacket> packets)
    {
        size_t wanted = 0;
        fake->With([&] {
            wanted = fake->IsoDeliveredLocked() + packets.size();
            for (auto& p : packets) d.iso.push_back(std::move(p));
        });
        ASSERT_TRUE(fake->WaitFor([&] { return fake->IsoDeliveredLocked() >= wanted; }));
    }

    std::shared_ptr<FakeLibUsb> fake;
    std::shared_ptr<UsbDriver> driver;
};

// A device that answers no control request and sends nothing.
ControlAnswer Silent(const fakeusb::Setup&, const std::vector<uint8_t>&) { return {ControlAnswer::Kind::Silent, {}}; }

}  // namespace

TEST_F(CamlinkLibUsbDriver, EveryRequestToADeviceThatStopsAnsweringEndsWithItsTimeOut)
{
    fakeusb::Device& cam = fake->Add(fakeusb::Camera(LineCameraId()));
    auto dev = OpenFirst();
    ASSERT_NE(dev, nullptr);
    fake->With([&] { cam.control = Silent; });

    std::array<uint8_t, 18> descriptor{};
    std::array<uint8_t, 6> version{};
    std::array<uint8_t, 64> text{};
    std::array<uint8_t, 1> reply{};
    std::vector<uint8_t> bytes(3000, 1);
    size_t got = 0;
    EXPECT_FALSE(dev->ReadDeviceDescriptor(descriptor));
    EXPECT_FALSE(dev->ReadStringDescriptor(3, 0, text, got));
    EXPECT_FALSE(dev->VendorRequest(0xC9, 0, 0, reply));
    EXPECT_FALSE(dev->VendorRequest(0xC9, 0, 0, {}));
    EXPECT_FALSE(dev->ReadDriverVersion(version));
    EXPECT_FALSE(dev->WriteResetRegister(1));
    EXPECT_FALSE(dev->DownloadMemory(0x100, bytes));
    EXPECT_FALSE(dev->BulkRead(kDataPipe, bytes, got, std::chrono::milliseconds(60000)));
    EXPECT_EQ(got, 0u);

    const auto history = fake->History();
    ASSERT_EQ(history.size(), 8u);
    for (const auto& e : history) {
        EXPECT_EQ(e.status, LIBUSB_TRANSFER_TIMED_OUT) << int(e.type) << " " << int(e.setup ? e.setup->request : 0);
        EXPECT_GT(e.timeout, 0u);
        // Control requests have the few seconds a device is given for them.
        if (e.type == LIBUSB_TRANSFER_TYPE_CONTROL) {
            EXPECT_LE(e.timeout, 5000u);
        }
    }
}

TEST_F(CamlinkLibUsbDriver, StreamTransfersHaveATimeOut)
{
    fake->Add(fakeusb::Camera(LineCameraId()));
    auto dev = OpenFirst();
    ASSERT_TRUE(dev->StartIsoStream({kIsoPipe, 1024, 4, 8, 2}));
    // Nothing arrives: the transfers end by their time-out and go out again.
    ASSERT_TRUE(fake->WaitFor([&] {
        int ended = 0;
        for (const auto& e : fake->HistoryLocked())
            ended += e.type == LIBUSB_TRANSFER_TYPE_ISOCHRONOUS && e.status == LIBUSB_TRANSFER_TIMED_OUT && e.timeout > 0;
        return ended >= 4;
    }));
    EXPECT_TRUE(dev->StopIsoStream());
}

// A measurement holds the library lock while it sends its commands; when the camera stops
// answering one of them, the reset from another thread must end it, not wait behind it.
TEST_F(CamlinkLibUsbDriver, AResetEndsARequestTheCameraDoesNotAnswer)
{
    fakeusb::Device& cam = fake->Add(fakeusb::Camera(LineCameraId()));
    ASSERT_EQ(Init(), 1);
    ASSERT_TRUE(CCD_InitMeasuring(0));
    fake->honourTimeouts = false;  // only a cancel can end the request now
    fake->With([&] {
        auto answer = cam.control;
        cam.control = [answer](const fakeusb::Setup& s, const std::vector<uint8_t>& out) {
            return s.request == 0xC2 ? ControlAnswer{ControlAnswer::Kind::Silent, {}} : answer(s, out);
        };
    });
    auto measuring = std::async(std::launch::async, [] { return CCD_StartWaitMeasuring(0); });
    ASSERT_TRUE(fake->WaitFor([&] {
        return !cam.requests.empty() && cam.requests.back().first.request == 0xC2;
    }));

    auto reset = std::async(std::launch::async, [] { return CCD_CameraReset(0); });
    const bool ended = reset.wait_for(waiting::kDeadline) == std::future_status::ready;
    if (!ended) fake->honourTimeouts = true;  // let the hung request go, so that the test can end
    ASSERT_TRUE(ended) << "the reset waits behind the unanswered request";
    EXPECT_EQ(reset.get(), 1);
    EXPECT_EQ(measuring.get(), 0);

    bool cancelled = false;
    for (const auto& e : fake->History())
        if (e.setup && e.setup->request == 0xC2) cancelled = e.status == LIBUSB_TRANSFER_CANCELLED;
    EXPECT_TRUE(cancelled);
    int32_t state = 0;
    ASSERT_TRUE(CCD_GetMeasureStatus(0, &state));
    EXPECT_EQ(state, CCD_STATE_READY);
}

// What the reset does not abandon: a presence check that waits on the camera while the reset
// waits for the library. The camera answers it, and stays present.
TEST_F(CamlinkLibUsbDriver, AResetLeavesAPresenceCheckToFinish)
{
    fakeusb::Device& cam = fake->Add(fakeusb::Camera(LineCameraId()));
    ASSERT_EQ(Init(), 1);
    fake->honourTimeouts = false;
    auto release = std::make_shared<std::atomic<bool>>(false);
    fake->With([&] {
        auto answer = cam.control;
        cam.control = [answer, release](const fakeusb::Setup& s, const std::vector<uint8_t>& out) {
            if (s.request == LIBUSB_REQUEST_GET_STATUS && !*release) return ControlAnswer{ControlAnswer::Kind::NotYet, {}};
            return answer(s, out);
        };
    });
    auto seen = [&](uint8_t request, size_t after) {
        for (size_t i = after; i < cam.requests.size(); ++i)
            if (cam.requests[i].first.request == request) return i + 1;
        return size_t{0};
    };
    auto check = std::async(std::launch::async, [] { return CCD_HitTest(0); });
    size_t status = 0;
    ASSERT_TRUE(fake->WaitFor([&] { return (status = seen(LIBUSB_REQUEST_GET_STATUS, 0)) != 0; }));
    const uint64_t contentions = Lib().CameraLock.Contentions();
    auto reset = std::async(std::launch::async, [] { return CCD_CameraReset(0); });
    ASSERT_TRUE(fake->WaitFor([&] { return seen(0xC9, status) != 0; }));
    // The reset has aborted the pipe and found the library held by the check: it waits now.
    const auto until = std::chrono::steady_clock::now() + waiting::kDeadline;
    while (Lib().CameraLock.Contentions() == contentions && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_NE(Lib().CameraLock.Contentions(), contentions) << "the reset does not wait for the library";
    *release = true;
    EXPECT_EQ(check.get(), 1);
    EXPECT_EQ(reset.get(), 1);
    for (const auto& e : fake->History())
        if (e.setup && e.setup->request == LIBUSB_REQUEST_GET_STATUS) {
            EXPECT_EQ(e.status, LIBUSB_TRANSFER_COMPLETED);
        }
}

TEST_F(CamlinkLibUsbDriver, AnUnplugEndsARunningStreamAtOnce)
{
    fake->honourTimeouts = false;
    const StreamRecord rec{kIsoPipe, 1024, 4, 2, 2};
    fakeusb::Device* cam = nullptr;
    auto dev = Streaming(rec, cam);
    ASSERT_NE(dev, nullptr);
    QueueIso(*cam, {{std::vector<uint8_t>(1024, 7)}, {std::vector<uint8_t>(1024, 8)}});
    EXPECT_EQ(Take(*dev, rec, 2)[1024], 8);

    fake->Unplug(*cam);
    std::vector<uint8_t> ring((1024 + kIsoDescriptorBytes) * 4);
    size_t got = 0;
    ASSERT_TRUE(fake->WaitFor([&] { return fake->PendingCountLocked() == 0; }));
    // No more packets can come: the read says so instead of answering "nothing yet".
    EXPECT_FALSE(dev->ReadIsoRing(rec, ring, got));
    EXPECT_FALSE(dev->StopIsoStream());
}

// A device the library cannot have is no camera to the caller, but the reason must reach it.
TEST_F(CamlinkLibUsbDriver, SkippedDevicesAreNamedWithTheReason)
{
    struct Case {
        int openError, claimError;
        const char* why;
    };
    const Case cases[] = {
        {LIBUSB_ERROR_ACCESS, 0, "is skipped: permission denied (install the udev rule camlink/60-camlink.rules"},
        {0, LIBUSB_ERROR_BUSY, "is skipped: it is busy in another process."},
        {LIBUSB_ERROR_IO, 0, "is skipped: it could not be initialised (Input/Output Error)."},
        {0, LIBUSB_ERROR_NOT_FOUND, "is skipped: it could not be initialised (Entity not found)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fake = std::make_shared<FakeLibUsb>();
        driver = MakeLibUsbDriver(fake);
        SetDriver(driver);
        fakeusb::Device cam = fakeusb::Camera(LineCameraId());
        cam.ports = {2, 3};
        cam.openError = c.openError;
        cam.claimError = c.claimError;
        fakeusb::Device& d = fake->Add(cam);
        EXPECT_EQ(Init(), -1);
        const std::string message = LastMessage();
        const std::string expected = "The USB device 0547:1002 on bus 1 port 2.3 " + std::string(c.why);
        EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
        EXPECT_EQ(message.find("USB device", 10), std::string::npos) << "told once: " << message;
        // Not one request reaches a device whose interface is another's.
        fake->With([&] {
            EXPECT_TRUE(d.requests.empty());
            EXPECT_FALSE(d.opened);
        });
    }
}

TEST_F(CamlinkLibUsbDriver, AUsbStackThatCannotStartIsReported)
{
    fake->initError = LIBUSB_ERROR_ACCESS;
    EXPECT_EQ(Init(), -1);
    EXPECT_EQ(LastMessage(), "The USB library could not be started (Access denied (insufficient permissions)): no "
                             "camera on USB can be found.");
}

// The rule that ships with the library opens every device the back end takes for ours.
TEST(CamlinkUdevRule, CoversTheCamerasTheAuxiliaryDeviceAndTheBareControllers)
{
    std::ifstream f(std::string(CAMLINK_SOURCE_DIR) + "/60-camlink.rules");
    ASSERT_TRUE(f);
    std::set<std::string> covered;
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t v = line.find("ATTR{idVendor}==\""), p = line.find("ATTR{idProduct}==\"");
        ASSERT_NE(v, std::string::npos) << line;
        ASSERT_NE(p, std::string::npos) << line;
        EXPECT_NE(line.find("SUBSYSTEM==\"usb\""), std::string::npos) << line;
        EXPECT_NE(line.find("TAG+=\"uaccess\""), std::string::npos) << line;
        covered.insert(line.substr(v + 17, 4) + ":" + line.substr(p + 18, 4));
    }
    EXPECT_EQ(covered, (std::set<std::string>{"0547:1002", "0547:1004", "04b4:8613"}));
}

namespace {

std::vector<uint8_t> Marked(size_t size, unsigned mark)
{
    std::vector<uint8_t> p(size, 0x55);
    p[0] = static_cast<uint8_t>(mark);
    p[1] = static_cast<uint8_t>(mark >> 8);
    return p;
}

// Full packets marked first, first + 1, ...
std::vector<fakeusb::IsoPacket> MarkedPackets(unsigned first, unsigned count)
{
    std::vector<fakeusb::IsoPacket> packets;
    for (unsigned j = first; j < first + count; ++j) packets.push_back({Marked(1024, j)});
    return packets;
}

uint32_t U32At(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

}  // namespace

// Generation 4 with sensor 14: 2000 packets of 1024 bytes a frame, and a reader that first sleeps
// for the time the whole frame takes. The camera sends in every other microframe and nothing in
// the rest: the ring keeps the data, not the empty microframes.
TEST_F(CamlinkLibUsbDriver, AWholeFrameAmongEmptyMicroframesWaitsInTheRingForTheReader)
{
    const StreamRecord rec{kIsoPipe, 1024, 2000, 256, 8};
    fakeusb::Device* cam = nullptr;
    auto dev = Streaming(rec, cam);
    ASSERT_NE(dev, nullptr);
    std::vector<fakeusb::IsoPacket> packets;
    for (unsigned j = 0; j < 2000; ++j) {
        packets.push_back({});
        packets.push_back({Marked(1024, j)});
    }
    while (packets.size() % 256) packets.push_back({});
    QueueIso(*cam, std::move(packets));

    const auto ring = Take(*dev, rec, 2000);
    for (unsigned j = 0; j < 2000; ++j) {
        ASSERT_EQ(ring[1024 * j] | (ring[1024 * j + 1] << 8), static_cast<int>(j)) << j;
        ASSERT_EQ(U32At(ring, 1024 * 2000 + 12 * j + 4), 1024u) << j;
    }
    EXPECT_TRUE(dev->StopIsoStream());
}

TEST_F(CamlinkLibUsbDriver, IsolatedPacketErrorsCostNothingAndDataWithAnErrorIsMarked)
{
    const StreamRecord rec{kIsoPipe, 3072, 8, 4, 2};
    fakeusb::Device* cam = nullptr;
    auto dev = Streaming(rec, cam);
    ASSERT_NE(dev, nullptr);
    // Missed microframes without data, between the packets of a frame.
    QueueIso(*cam, {{Marked(3072, 1)},
                    {{}, LIBUSB_TRANSFER_ERROR},
                    {Marked(2048, 2)},
                    {{}, LIBUSB_TRANSFER_ERROR}});
    auto ring = Take(*dev, rec, 2);
    EXPECT_EQ(ring[0], 1);
    EXPECT_EQ(ring[3072], 2);
    EXPECT_EQ(U32At(ring, 2 * 3072 + 4), 3072u);
    EXPECT_EQ(U32At(ring, 2 * 3072 + 8), 0u);
    EXPECT_EQ(U32At(ring, 2 * 3072 + 12 + 4), 2048u);
    EXPECT_EQ(U32At(ring, 2 * 3072 + 12 + 8), 0u);

    // Data that came with an error is data the frame cannot use: its status goes with it.
    QueueIso(*cam, {{Marked(1000, 3), LIBUSB_TRANSFER_ERROR}, {}, {}, {}});
    ring = Take(*dev, rec, 1);
    EXPECT_EQ(U32At(ring, 3072 + 4), 1000u);
    EXPECT_NE(U32At(ring, 3072 + 8), 0u);
}

// More data than the ring holds means packets of a frame are lost: the read after the loss
// fails once, and the reads after it go on with what is there.
TEST_F(CamlinkLibUsbDriver, DataTheRingHadToDropFailsTheNextRead)
{
    fakeusb::Device* cam = nullptr;
    auto dev = Streaming({kIsoPipe, 1024, 4, 2, 2}, cam);  // room for two frames of four packets
    ASSERT_NE(dev, nullptr);
    QueueIso(*cam, MarkedPackets(0, 10));
    const StreamRecord read{kIsoPipe, 1024, 8, 2, 2};
    std::vector<uint8_t> ring((1024 + kIsoDescriptorBytes) * 8);
    size_t got = 0;
    EXPECT_FALSE(dev->ReadIsoRing(read, ring, got));
    EXPECT_EQ(Take(*dev, read, 8)[0], 2);
}

namespace {

// A camera as high-speed devices describe themselves: alternate setting 0 reserves no bandwidth,
// 1 and 2 stream with more; an OUT endpoint comes first in each.
fakeusb::Device CameraWithSettings()
{
    fakeusb::Device d = fakeusb::Camera(LineCameraId());
    using fakeusb::Endpoint;
    const uint8_t bulk = LIBUSB_TRANSFER_TYPE_BULK, iso = LIBUSB_TRANSFER_TYPE_ISOCHRONOUS;
    d.altSettings = {{Endpoint{0x02, bulk, 512}, Endpoint{0x82, bulk, 512}, Endpoint{0x86, iso, 0}},
                     {Endpoint{0x02, bulk, 512}, Endpoint{0x82, bulk, 512}, Endpoint{0x86, iso, 0x0400}},
                     {Endpoint{0x02, bulk, 512}, Endpoint{0x82, bulk, 512}, Endpoint{0x86, iso, 0x1400}}};
    return d;
}

}  // namespace

TEST_F(CamlinkLibUsbDriver, PipesAreFoundByDirectionAndTypeAndTheStreamBySetting)
{
    fakeusb::Device& cam = fake->Add(CameraWithSettings());
    auto dev = OpenFirst();
    ASSERT_NE(dev, nullptr);
    fake->With([&] { cam.bulk.push_back(std::vector<uint8_t>(512, 9)); });
    std::vector<uint8_t> data(512);
    size_t got = 0;
    ASSERT_TRUE(dev->BulkRead(kDataPipe, data, got, std::chrono::milliseconds(60000)));
    EXPECT_EQ(fake->History().back().endpoint, 0x82);

    struct Case {
        uint32_t packetSize;
        bool starts;
        std::vector<int> settings;  // SET_INTERFACE requests so far
    };
    const Case cases[] = {
        {1024, true, {1}},     // the least bandwidth that carries the packets
        {3072, true, {1, 2}},  // three transactions a microframe
        {1024, true, {1, 2, 1}},
        {4096, false, {1, 2, 1}},  // no setting carries it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packetSize);
        EXPECT_EQ(dev->StartIsoStream({kIsoPipe, c.packetSize, 4, 4, 2}), c.starts);
        fake->With([&] { EXPECT_EQ(cam.altSettingsSet, c.settings); });
        if (c.starts) {
            ASSERT_TRUE(fake->WaitFor([&] { return fake->PendingCountLocked() == 2; }));
            EXPECT_TRUE(dev->StopIsoStream());
        }
    }
    bool streamed = false;
    for (const auto& e : fake->History())
        if (e.type == LIBUSB_TRANSFER_TYPE_ISOCHRONOUS) {
            EXPECT_EQ(e.endpoint, 0x86);
            streamed = true;
        }
    EXPECT_TRUE(streamed);

    // Closed, the device is left in the setting that reserves nothing.
    dev.reset();
    driver.reset();
    SetDriver(nullptr);
    fake->With([&] {
        EXPECT_EQ(cam.altSettingsSet.back(), 0);
        EXPECT_FALSE(cam.claimed);
    });
}

TEST_F(CamlinkLibUsbDriver, AStreamWithFewerTransfersThanAskedDoesNotStart)
{
    fake->Add(fakeusb::Camera(LineCameraId()));
    auto dev = OpenFirst();
    fake->acceptBeforeRefusal = 2;
    EXPECT_FALSE(dev->StartIsoStream({kIsoPipe, 1024, 16, 8, 4}));
    // The transfers that did go out are taken back.
    ASSERT_TRUE(fake->WaitFor([&] { return fake->PendingCountLocked() == 0; }));
    std::vector<uint8_t> ring(1036);
    size_t got = 0;
    EXPECT_FALSE(dev->ReadIsoRing({kIsoPipe, 1024, 1, 8, 4}, ring, got));
    // Once the host has room again the stream starts whole.
    EXPECT_TRUE(dev->StartIsoStream({kIsoPipe, 1024, 16, 8, 4}));
    ASSERT_TRUE(fake->WaitFor([&] { return fake->PendingCountLocked() == 4; }));
}

// A generation-5 frame as a high-speed camera sends it: its packets after the start request,
// empty microframes between them, and now and then one missed without data. Nothing of the frame
// is missing, so the frame is whole.
TEST_F(CamlinkLibUsbDriver, AFrameBetweenMissedEmptyMicroframesIsWhole)
{
    // Sensor 12: 780 x 290 samples, 442 units of 1024 bytes, 148 packets of 3072.
    fakeusb::Device& cam = fake->Add(fakeusb::Camera(::Camera(12, 5, "00412", 14).Identification()));
    fakeusb::Device* d = &cam;
    fake->With([&] {
        auto answer = cam.control;
        cam.control = [answer, d](const fakeusb::Setup& s, const std::vector<uint8_t>& out) {
            if (s.request == 0xC5) {
                // Every sample reads 1234 after the 14-bit conversion of the frame reader.
                std::vector<uint8_t> data(3072);
                for (size_t i = 0; i < data.size(); i += 2) {
                    data[i] = 0x13;
                    data[i + 1] = 0x48;
                }
                for (int k = 0; k < 148; ++k) {
                    d->iso.push_back({});
                    if (k % 10 == 3) d->iso.push_back({{}, LIBUSB_TRANSFER_ERROR});
                    d->iso.push_back({data});
                }
                while (d->iso.size() % 32) d->iso.push_back({});
            }
            return answer(s, out);
        };
    });
    ASSERT_EQ(Init(), 1);
    std::vector<int32_t> frame(760 * 290, -1);
    ASSERT_TRUE(CCD_InitMeasuringData(0, frame.data()));
    ASSERT_TRUE(CCD_StartMeasuring(0));
    int32_t units = 0;
    ASSERT_TRUE(CCDUSB_GetISONPacketsRead(0, &units));
    EXPECT_GE(units, 442);
    EXPECT_EQ(frame, std::vector<int32_t>(frame.size(), 1234));
}

// What the stream brought before a start, even more than the ring could hold, is gone after a
// drain: the next read brings what came after it, and does not fail for what was lost before.
TEST_F(CamlinkLibUsbDriver, ADrainLeavesOnlyWhatComesAfterIt)
{
    const StreamRecord rec{kIsoPipe, 1024, 4, 2, 2};  // room for eight packets
    fakeusb::Device* cam = nullptr;
    auto dev = Streaming(rec, cam);
    ASSERT_NE(dev, nullptr);
    QueueIso(*cam, MarkedPackets(0, 12));
    EXPECT_TRUE(dev->DrainIsoStream(rec));
    QueueIso(*cam, {{Marked(1024, 100)}, {Marked(512, 101)}});
    const auto ring = Take(*dev, rec, 2);
    EXPECT_EQ(ring[0], 100);
    EXPECT_EQ(ring[1024], 101);
    EXPECT_EQ(U32At(ring, 2 * 1024 + 12 + 4), 512u);

    // Without a stream there is nothing to drain.
    EXPECT_TRUE(dev->StopIsoStream());
    EXPECT_FALSE(dev->DrainIsoStream(rec));
}

namespace {

struct ReadCase {
    const char* what;
    int sensor, generation;
    float exposure;  // ms
    int scans, syncMode;
    bool strip;      // one strip, read as one sensor line
    // The scans each bulk read waits for, in order; 0 for a read that waits for the trigger.
    std::vector<int> scansOfRead;
};

}  // namespace

// A bulk read is given the time of what it waits for: the exposures and readouts of the scans
// whose data it brings, with margin. The controllers of type 1 take any exposure, and a strip
// read carries many scans in one piece; a read that waits for an external trigger has no bound.
TEST_F(CamlinkLibUsbDriver, ABulkReadIsGivenTheTimeOfTheScansItWaitsFor)
{
    const ReadCase cases[] = {
        {"a 20-minute exposure", 1, 1, 20 * 60000.0f, 1, 1, false, {1}},
        {"a wait for the trigger at every scan", 1, 1, 50.0f, 2, 2, false, {0, 0}},
        {"a trigger for the first scan only", 3, 2, 100.0f, 3, 16, false, {0, 1, 1}},
        // 100 scans of 1024 samples, 16 of them in every 32768-byte piece and 4 in the last.
        {"a 100-scan strip read", 13, 4, 60000.0f, 100, 1, true, {16, 16, 16, 16, 16, 16, 4}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        fake = std::make_shared<FakeLibUsb>();
        driver = MakeLibUsbDriver(fake);
        SetDriver(driver);
        fakeusb::Device& cam = fake->Add(fakeusb::Camera(::Camera(c.sensor, c.generation, "00412").Identification()));
        ASSERT_EQ(Init(), 1);
        if (c.strip) {
            ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_AREA_MODE, 3));
            ASSERT_TRUE(CCD_AddStrip(0, 0, 10, 999, 20));
        }
        ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_SCANS, static_cast<float>(c.scans)));
        ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_SYNC_MODE, static_cast<float>(c.syncMode)));
        ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_EXPOSURE, c.exposure));
        float exposure = 0;
        ASSERT_TRUE(CCD_GetParameter(0, CCD_PARAM_EXPOSURE, &exposure));
        ASSERT_NEAR(exposure, c.exposure, std::max(c.exposure / 100, 20.0f));  // within the exposure step
        // The camera has every piece at once: what is looked at is the time-out each read had.
        fake->With([&] {
            for (size_t i = 0; i < c.scansOfRead.size(); ++i) cam.bulk.push_back(std::vector<uint8_t>(65536, 1));
        });
        ASSERT_TRUE(CCD_InitMeasuring(0));
        ASSERT_TRUE(CCD_StartWaitMeasuring(0));

        std::vector<unsigned> timeouts;
        for (const auto& e : fake->History())
            if (e.type == LIBUSB_TRANSFER_TYPE_BULK) timeouts.push_back(e.timeout);
        ASSERT_EQ(timeouts.size(), c.scansOfRead.size());
        for (size_t i = 0; i < timeouts.size(); ++i) {
            SCOPED_TRACE(i);
            if (c.scansOfRead[i] == 0) {
                EXPECT_EQ(timeouts[i], 0u) << "a trigger comes when it comes";
                continue;
            }
            // The scans' exposures with a quarter more at least, and not without end.
            const double scans = c.scansOfRead[i] * static_cast<double>(exposure);
            EXPECT_GE(timeouts[i], 1.25 * scans);
            EXPECT_LE(timeouts[i], 4 * scans + 60000);
        }
    }
}

// A read with no time-out ends as every read does when the measurement is abandoned or the
// camera goes: at once.
TEST_F(CamlinkLibUsbDriver, AResetOrAnUnplugEndsAWaitForTheTriggerAtOnce)
{
    fake->honourTimeouts = false;  // only a cancel or the unplug can end the read
    fakeusb::Device& cam = fake->Add(fakeusb::Camera(LineCameraId()));
    ASSERT_EQ(Init(), 1);
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_SYNC_MODE, 2));
    // A test that fails half-way leaves no thread waiting for a trigger behind it.
    struct EndsTheMeasurement {
        ~EndsTheMeasurement() { CCD_CameraReset(0); }
    } ends;
    // The scan's start on the trigger has gone out and its read waits.
    auto waiting = [&] {
        return fake->WaitFor([&] {
            return fake->PendingCountLocked() == 1 && !cam.requests.empty() &&
                   cam.requests.back().first.request == 0xC5 && cam.requests.back().first.value == 2;
        });
    };
    auto settled = [] {
        int32_t state = CCD_STATE_RUNNING;
        const auto until = std::chrono::steady_clock::now() + waiting::kDeadline;
        while (state == CCD_STATE_RUNNING && std::chrono::steady_clock::now() < until && CCD_GetMeasureStatus(0, &state))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return state;
    };

    ASSERT_TRUE(CCD_InitMeasuring(0));
    ASSERT_TRUE(CCD_StartMeasuring(0));
    ASSERT_TRUE(waiting());
    auto reset = std::async(std::launch::async, [] { return CCD_CameraReset(0); });
    ASSERT_EQ(reset.wait_for(waiting::kDeadline), std::future_status::ready) << "the reset waits for the trigger";
    EXPECT_EQ(reset.get(), 1);
    EXPECT_EQ(settled(), CCD_STATE_READY);
    const auto history = fake->History();
    const auto read = std::find_if(history.begin(), history.end(),
                                   [](const fakeusb::Ended& e) { return e.type == LIBUSB_TRANSFER_TYPE_BULK; });
    ASSERT_NE(read, history.end());
    EXPECT_EQ(read->timeout, 0u);
    EXPECT_EQ(read->status, LIBUSB_TRANSFER_CANCELLED);

    ASSERT_TRUE(CCD_InitMeasuring(0));
    ASSERT_TRUE(CCD_StartMeasuring(0));
    ASSERT_TRUE(waiting());
    fake->Unplug(cam);
    EXPECT_EQ(settled(), CCD_STATE_FAILED);
}
