/*
 * Tests of camera enumeration, identification and the simple exports against the fixture's
 * emulated USB bus (`emu`) and clock. Each test declares the devices present with Use, runs Init,
 * and checks the slot table, the parsed IDs, the notice left in LastMessage, and the requests the
 * emulator logged. Remote slots are exercised through FakeRemote, installed with SetRemotePath and
 * put back by a scoped guard. A second remote test uses a loopback port nobody listens on.
 */
#include "CamlinkFixture.h"
#include "RemotePath.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

using namespace camlink;
using std::chrono::milliseconds;

// With no devices Init returns -1, every export fails on any slot index, in range or not, and Id
// of a missing slot is empty.
TEST_F(CamlinkTest, CallsBeforeInitAndOutsideTheTableFail)
{
    Use({});
    EXPECT_EQ(Init(), -1);
    CCDParameters p{};
    int32_t buffer[4] = {};
    float v = 0;
    EXPECT_FALSE(CCD_HitTest(3));
    EXPECT_FALSE(CCD_GetData(-1, buffer));
    EXPECT_FALSE(CCD_HitTest(0));
    EXPECT_FALSE(CCD_GetParameters(0, &p));
    EXPECT_FALSE(CCD_SetParameter(0, CCD_PARAM_EXPOSURE, 10));
    EXPECT_FALSE(CCD_GetParameter(1, CCD_PARAM_PIXELS, &v));
    EXPECT_FALSE(CCD_CameraReset(2));
    EXPECT_FALSE(CCD_AddStrip(0, 0, 0, 10, 10));
    EXPECT_EQ(Id(0), "");
}

TEST_F(CamlinkTest, CamerasAreSortedBySerialAndTheAuxDeviceTakesNoSlot)
{
    // Slots are ordered by the serial field, so 00100, 00412 and 00731 land in slots 0, 1 and 2.
    // These come from driver instances 3, 2 and 0; the auxiliary device at instance 1 is only
    // remembered.
    Use({Camera(1, 2, "00731"), Aux(), Camera(3, 1, "00412"), Camera(22, 2, "00100")});
    EXPECT_EQ(Init(), 3);
    EXPECT_EQ(Id(0), "TVCCAM-12-CLK00500-022-02-00100");
    EXPECT_EQ(Id(1), "TVCCAM-12-CLK00500-003-01-00412");
    EXPECT_EQ(Id(2), "TVCCAM-12-CLK00500-001-02-00731");
    EXPECT_EQ(Lib().Slots[0].DriverInstance, 3);
    EXPECT_EQ(Lib().Slots[1].DriverInstance, 2);
    EXPECT_EQ(Lib().Slots[2].DriverInstance, 0);
    EXPECT_EQ(Lib().AuxDeviceInstance, 1);

    // Every camera was reset: stop, abort, reset of the data pipe, stop again; ready.
    for (int32_t k = 0; k < 3; ++k) {
        int32_t state = 0;
        EXPECT_TRUE(CCD_HitTest(k));
        int32_t found = -1;
        EXPECT_TRUE(CCD_GetID(Id(k).c_str(), &found));
        EXPECT_EQ(found, k);
        (void)state;
    }
    // Instance 0 is the camera in slot 2. Apart from its descriptor and version reads, only the
    // reset's requests are expected, and Init leaves no handle open.
    std::vector<EmulatedRequest::Kind> kinds;
    for (const auto& r : emu->Log())
        if (r.instance == 0 && r.kind != EmulatedRequest::Kind::DeviceDescriptor &&
            r.kind != EmulatedRequest::Kind::StringDescriptor && r.kind != EmulatedRequest::Kind::Version)
            kinds.push_back(r.kind);
    using K = EmulatedRequest::Kind;
    EXPECT_EQ(kinds, (std::vector<K>{K::Vendor, K::AbortPipe, K::ResetPipe, K::Vendor}));
    EXPECT_EQ(emu->OpenHandles(), 0);

    CCDParameters p{};
    ASSERT_TRUE(CCD_GetParameters(2, &p));
    EXPECT_EQ(p.AdcBits, 12);
    EXPECT_EQ(p.Clock, 500);
    EXPECT_EQ(p.Pixels, 3648);
    EXPECT_EQ(p.Scans, 1);
    EXPECT_EQ(p.Exposure, 7);  // 7.296 ms, the minimum of 3648 pixels at 500 kHz
    EXPECT_EQ(p.SyncMode, 1);
}

TEST_F(CamlinkTest, AFourthCameraIsIgnoredAndTheAuxDeviceAfterItStillSeen)
{
    // Instances are taken in bus order, so the camera at instance 3 (serial 00001) is dropped
    // though its serial is lowest. The remaining three are then sorted, and the auxiliary device
    // at instance 4 is still recorded.
    Use({Camera(1, 2, "00004"), Camera(1, 2, "00003"), Camera(1, 2, "00002"), Camera(1, 2, "00001"), Aux()});
    EXPECT_EQ(Init(), 3);
    EXPECT_EQ(Id(0).substr(26), "00002");
    EXPECT_EQ(Id(1).substr(26), "00003");
    EXPECT_EQ(Id(2).substr(26), "00004");
    EXPECT_EQ(Lib().AuxDeviceInstance, 4);
    EXPECT_NE(LastMessage().find("beyond the third"), std::string::npos);
}

TEST_F(CamlinkTest, SpeedAndDescriptorTemplates)
{
    // The full-speed camera (slot 0) gets speed code 32 and the high-speed one 256. The device
    // with a foreign vendor takes no slot, so Init finds 2.
    EmulatedDevice full = Camera(1, 1, "00001");
    full.highSpeed = false;
    EmulatedDevice foreign;
    foreign.kind = EmulatedDevice::Kind::Other;
    foreign.vendor = 0x1234;
    foreign.product = 0x1002;
    Use({full, foreign, Camera(1, 2, "00002")});
    EXPECT_EQ(Init(), 2);
    EXPECT_EQ(Lib().Slots[0].SpeedCode, 32);
    EXPECT_EQ(Lib().Slots[1].SpeedCode, 256);
    // At full speed a vendor command has no reply buffer, at high speed one byte.
    for (const auto& r : Vendor()) EXPECT_EQ(r.length, r.instance == 0 ? 0u : 1u);
}

TEST_F(CamlinkTest, OnlyAnIdOfExactly31CharactersIsAccepted)
{
    // Each case replaces the ID of a single camera. IDs longer than 31 characters are quoted cut
    // to their first 31 characters followed by "...".
    struct Case {
        std::string id;
        bool accepted;
        std::string notice;  // why a refused one is refused
    } cases[] = {
        {"TVCCAM-12-CLK00500-001-02-00412", true, ""},
        {"TVCCAM-12-CLK00500-001-02-0041", false,  // 30
         "sends an ID of 30 characters, \"TVCCAM-12-CLK00500-001-02-0041\", which is not 31 characters long."},
        {"TVCCAM-12-CLK00500-001-02-004123", false,  // 32: more than the 64-byte buffer holds
         "sends an ID of 32 characters, \"TVCCAM-12-CLK00500-001-02-00412...\", which is not 31 characters long."},
        {"TVCCAM-12-CLK00500-001-02-00412-and-a-much-longer-tail", false,
         "sends an ID of 54 characters, \"TVCCAM-12-CLK00500-001-02-00412...\", which is not 31 characters long."},
        {"TVCCAM-1x-CLK00500-001-02-00412", false,
         "sends the ID \"TVCCAM-1x-CLK00500-001-02-00412\", which has a field that is not a decimal number."},
        {"TVCCAM-12-CLK00000-001-02-00412", false,
         "sends the ID \"TVCCAM-12-CLK00000-001-02-00412\", which gives a clock of 0 kHz."},
        {"TVCCAM-12-CLK00500-099-02-00412", false,
         "sends the ID \"TVCCAM-12-CLK00500-099-02-00412\", which names the unknown sensor 99."},
        {"TVCCAM-12-CLK00500-000-02-00412", false,
         "sends the ID \"TVCCAM-12-CLK00500-000-02-00412\", which names the unknown sensor 0."},
        {"TVCCAM-12-CLK00500-026-02-00412", false,
         "sends the ID \"TVCCAM-12-CLK00500-026-02-00412\", which names the unknown sensor 26."},
        {"TVCCAM-12-CLK00500-025-02-00412", true, ""},
    };
    for (const Case& c : cases) {
        EmulatedDevice d = Camera(1, 2, "00412");
        d.id = c.id;
        Use({d});
        // An accepted ID fills one slot; any refused one leaves no camera, so Init returns -1.
        EXPECT_EQ(Init(), c.accepted ? 1 : -1) << c.id;
        EXPECT_EQ(Id(0), c.accepted ? c.id : "") << c.id;
        // Every refusal says why: a host that sees no camera must learn which one was there.
        EXPECT_EQ(LastMessage(), c.accepted ? "" : "The camera on instance 0 " + c.notice) << c.id;
    }
    // The camera that is refused for its sensor is named, and the others are still found.
    EmulatedDevice unknown = Camera(1, 2, "00412");
    // With two cameras, the one naming sensor 99 is refused and named in the notice, while the
    // other takes slot 0.
    unknown.id = "TVCCAM-12-CLK00500-099-02-00412";
    Use({unknown, Camera(3, 2, "00413")});
    EXPECT_EQ(Init(), 1);
    EXPECT_EQ(Id(0), Camera(3, 2, "00413").Identification());
    EXPECT_EQ(LastMessage(), "The camera on instance 0 sends the ID \"TVCCAM-12-CLK00500-099-02-00412\", which names "
                             "the unknown sensor 99.");
}

// A controller type the library does not know is identified, but nothing measures with it.
TEST_F(CamlinkTest, AnUnknownControllerTypeMeasuresNothing)
{
    // Controller types 0, 7 and 99 still pass identification, so Init returns 1. Yet every
    // measuring and data call fails and the buffer keeps its -1 fill; only the status query
    // succeeds.
    for (int type : {0, 7, 99}) {
        SCOPED_TRACE(type);
        EmulatedDevice d = Camera(3, 2, "00412");
        char id[40];
        std::snprintf(id, sizeof id, "TVCCAM-12-CLK00500-003-%02d-00412", type);
        d.id = id;
        Use({d});
        ASSERT_EQ(Init(), 1);
        std::vector<int32_t> buffer(1024, -1);
        std::vector<uint16_t> words(1024);
        int32_t state = 0;
        EXPECT_FALSE(CCD_InitMeasuring(0));
        EXPECT_FALSE(CCD_InitMeasuringData(0, buffer.data()));
        EXPECT_FALSE(CCD_StartMeasuring(0));
        EXPECT_FALSE(CCD_StartWaitMeasuring(0));
        EXPECT_FALSE(CCD_GetData(0, buffer.data()));
        EXPECT_FALSE(CCD_GetDataWord(0, words.data()));
        EXPECT_FALSE(CCD_SetParameter(0, CCD_PARAM_SCANS, 2));
        EXPECT_TRUE(CCD_GetMeasureStatus(0, &state));
        EXPECT_EQ(buffer, std::vector<int32_t>(1024, -1));
    }
}

TEST_F(CamlinkTest, GetIdIsCaseSensitiveAndNeedsAReadyCamera)
{
    EmulatedDevice d = Camera(1, 2, "00abc");
    Use({d});
    ASSERT_EQ(Init(), 1);
    int32_t index = 9;
    // IDs are compared case by case, so uppercase ABC does not find serial 00abc. A failed lookup
    // leaves the index at its old value of 9.
    EXPECT_FALSE(CCD_GetID("TVCCAM-12-CLK00500-001-02-00ABC", &index));
    EXPECT_EQ(index, 9);
    EXPECT_TRUE(CCD_GetID("TVCCAM-12-CLK00500-001-02-00abc", &index));
    EXPECT_EQ(index, 0);
    // A camera whose state is running is not found either; the state is set back to ready before
    // the test ends.
    Lib().Slots[0].MeasureState = CCD_STATE_RUNNING;
    index = 9;
    EXPECT_FALSE(CCD_GetID("TVCCAM-12-CLK00500-001-02-00abc", &index));
    EXPECT_EQ(index, 9);
    Lib().Slots[0].MeasureState = CCD_STATE_READY;
}

TEST_F(CamlinkTest, HitTestOnAnUnpluggedAndOnASilentCamera)
{
    Use({Camera(1, 2, "00001")});
    ASSERT_EQ(Init(), 1);
    // An unplugged device fails to open, so HitTest fails but `Present` stays true. A device that
    // opens but answers nothing clears `Present`.
    emu->SetUnplugged(0, true);
    EXPECT_FALSE(CCD_HitTest(0));
    EXPECT_TRUE(Lib().Slots[0].Present);  // the device did not open: nothing is known
    emu->SetUnplugged(0, false);
    EmulatorFaults silent;
    silent.failAllRequests = true;
    emu->SetFaults(0, silent);
    EXPECT_FALSE(CCD_HitTest(0));
    EXPECT_FALSE(Lib().Slots[0].Present);
}

TEST_F(CamlinkTest, ResetRetriesOnceAfterHalfASecond)
{
    Use({Camera(1, 2, "00001")});
    ASSERT_EQ(Init(), 1);
    clock->sleeps.clear();
    emu->ClearLog();

    // The first pipe reset fails: a second one 500 ms later succeeds.
    EmulatorFaults f;
    // The third request of the reset fails; in both this case and the failed stop command below,
    // the clock records two sleeps of 500 ms.
    f.failRequest = 3;  // stop, abort, reset
    emu->SetFaults(0, f);
    EXPECT_TRUE(CCD_CameraReset(0));
    EXPECT_EQ(clock->Sleeps(), (std::vector<milliseconds>{milliseconds(500), milliseconds(500)}));

    // The stop command fails: the whole reset is run again after 500 ms.
    clock->sleeps.clear();
    f.failRequest = 1;
    emu->SetFaults(0, f);
    EXPECT_TRUE(CCD_CameraReset(0));
    EXPECT_EQ(clock->Sleeps(), (std::vector<milliseconds>{milliseconds(500), milliseconds(500)}));

    // A camera that does not answer: False, and the state is not made ready.
    f = {};
    f.failAllRequests = true;
    emu->SetFaults(0, f);
    // The state is forced to running to show that a reset with no answers leaves it there and
    // still closes the handle.
    Lib().Slots[0].MeasureState = CCD_STATE_RUNNING;
    EXPECT_FALSE(CCD_CameraReset(0));
    EXPECT_EQ(Lib().Slots[0].MeasureState, CCD_STATE_RUNNING);
    EXPECT_EQ(emu->OpenHandles(), 0);
}

TEST_F(CamlinkTest, ResetOfAStripCapableType2SensorRestoresTheAreaMode)
{
    // Sensor 20 with controller type 2: after area mode 3 is set, the reset sends 0xC9 twice and
    // then 0xC6 with value 3, restoring that mode.
    Use({Camera(20, 2, "00001")});
    ASSERT_EQ(Init(), 1);
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_AREA_MODE, 3));
    emu->ClearLog();
    ASSERT_TRUE(CCD_CameraReset(0));
    auto v = Vendor();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].request, 0xC9u);
    EXPECT_EQ(v[1].request, 0xC9u);
    EXPECT_EQ(v[2].request, 0xC6u);
    EXPECT_EQ(v[2].value, 3u);
}

TEST_F(CamlinkTest, AuxiliaryDevicePins)
{
    Use({Camera(1, 2, "00001"), Aux()});
    // Before Init the auxiliary device is unknown, so the pin call fails without sending anything.
    EXPECT_FALSE(CCDUSB_SetPIN3(1));  // not seen yet: nothing is sent to some other device
    ASSERT_EQ(Init(), 1);
    emu->ClearLog();
    EXPECT_TRUE(CCDUSB_SetPIN3(1));
    EXPECT_TRUE(CCDUSB_SetPIN4(1));
    EXPECT_TRUE(CCDUSB_SetPIN3(0));
    EXPECT_TRUE(CCDUSB_SynchPIN());
    // The pin calls send 0xC0 with a value of 1 (pin 3 set), 2 (pin 4 set) and 0 (pin 3 cleared).
    // The synch call sends 0xC1, and none of them asks for reply bytes.
    auto v = Vendor(1);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(std::make_pair(v[0].request, v[0].value), std::make_pair(0xC0u, 1u));
    EXPECT_EQ(std::make_pair(v[1].request, v[1].value), std::make_pair(0xC0u, 2u));
    EXPECT_EQ(std::make_pair(v[2].request, v[2].value), std::make_pair(0xC0u, 0u));
    EXPECT_EQ(std::make_pair(v[3].request, v[3].value), std::make_pair(0xC1u, 0u));
    for (const auto& r : v) EXPECT_EQ(r.length, 0u);
}

namespace {

// A remote path whose one server has one camera with the given ID; counts what reaches it.
class FakeRemote final : public RemotePath {
public:
    // Identify reports the stored ID as found and counts the call and the machine name. Every
    // other call is counted and returns 1; Disconnect and BeginEnumeration do nothing.
    explicit FakeRemote(std::string id) : id_(std::move(id)) {}
    RemoteIdentity Identify(int, int, const std::string& machine, void*, int32_t&) override
    {
        ++identified;
        lastMachine = machine;
        return {true, true, id_};
    }
    CCDBool Init(void*, int32_t, int32_t*) override { return Count(); }
    CCDBool HitTest(int32_t) override { return Count(); }
    CCDBool CameraReset(int32_t) override { return Count(); }
    CCDBool SetParameters(int32_t, CCDParameters*) override { return Count(); }
    CCDBool SetExtendParameters(int32_t, CCDExtendParameters*) override { return Count(); }
    CCDBool GetParameters(int32_t, CCDParameters*) override { return Count(); }
    CCDBool GetExtendParameters(int32_t, CCDExtendParameters*) override { return Count(); }
    CCDBool SetParameter(int32_t, int32_t, float) override { return Count(); }
    CCDBool GetParameter(int32_t, int32_t, float*) override { return Count(); }
    CCDBool InitMeasuring(int32_t) override { return Count(); }
    CCDBool InitMeasuringData(int32_t, int32_t*) override { return Count(); }
    CCDBool StartWaitMeasuring(int32_t) override { return Count(); }
    CCDBool StartMeasuring(int32_t) override { return Count(); }
    CCDBool GetMeasureStatus(int32_t, int32_t*) override { return Count(); }
    CCDBool GetData(int32_t, int32_t*) override { return Count(); }
    CCDBool GetSerialNum(int32_t, const char**) override { return Count(); }
    CCDBool ClearStrips(int32_t) override { return Count(); }
    CCDBool AddStrip(int32_t, int32_t, int32_t, int32_t, int32_t) override { return Count(); }
    CCDBool DeleteStrip(int32_t, int32_t) override { return Count(); }
    void Disconnect() override {}
    void BeginEnumeration() override {}
    int identified = 0, calls = 0;
    std::string lastMachine;

private:
    CCDBool Count()
    {
        ++calls;
        return 1;
    }
    std::string id_;
};

}  // namespace

TEST_F(CamlinkTest, RemoteSlotsGoToTheRemotePath)
{
    // The remote slot takes no driver instance: both local cameras are found beside it.
    Use({Camera(1, 2, "00009"), Camera(1, 2, "00002")});
    // Keeps the first remote path replaced, since the second replacement returns the first fake.
    // On leaving the scope, even after a failed assertion, it puts that path back and resets slot
    // 0's name to LOCALHOST.
    struct Restore {
        std::unique_ptr<RemotePath> previous;
        ~Restore()
        {
            SetRemotePath(std::move(previous));
            CCDDCOM_SetDCOMRemoteName(0, "LOCALHOST");
        }
    } restore;
    ASSERT_TRUE(CCDDCOM_SetDCOMRemoteName(0, "lab-pc:7000"));
    // The first ID has 30 characters and is refused; the second has 31 and is accepted.
    for (const std::string id : {"TVCCAM-12-CLK00500-001-02-0000", "TVCCAM-12-CLK00500-001-02-00001"}) {
        auto fake = new FakeRemote(id);
        auto previous = SetRemotePath(std::unique_ptr<RemotePath>(fake));
        if (!restore.previous) restore.previous = std::move(previous);
        const int32_t n = Init();
        if (id.size() != 31) {
            // The server named for slot 0 is asked once; its ID is no ID, and the local cameras
            // take the slots.
            EXPECT_EQ(n, 2);
            EXPECT_EQ(fake->identified, 1);
            EXPECT_NE(LastMessage().find("is not 31 characters long"), std::string::npos);
            EXPECT_FALSE(Lib().Slots[0].Remote);
        } else {
            EXPECT_EQ(n, 3);
            EXPECT_EQ(fake->lastMachine, "lab-pc:7000");
            EXPECT_TRUE(Lib().Slots[0].Remote);
            EXPECT_FALSE(Lib().Slots[1].Remote);
            EXPECT_EQ(Id(1).substr(26), "00002");
            EXPECT_EQ(Id(2).substr(26), "00009");
            // Remote slots take the generic calls; the local-only ones fail without asking.
            fake->calls = 0;
            uint16_t words[4];
            EXPECT_TRUE(CCD_HitTest(0));
            EXPECT_TRUE(CCD_StartMeasuring(0));
            EXPECT_FALSE(CCD_GetDataWord(0, words));
            EXPECT_FALSE(CCD_InitMeasuringCallBack(0, nullptr));
            EXPECT_EQ(fake->calls, 2);
            EXPECT_TRUE(CCD_HitTest(1));
            EXPECT_EQ(fake->calls, 2);
        }
    }
}

TEST_F(CamlinkTest, RemoteNamesAreChecked)
{
    // An empty name is refused, as are slot indices 12 and -1, while index 11 is accepted.
    EXPECT_FALSE(CCDDCOM_SetDCOMRemoteName(0, ""));
    EXPECT_FALSE(CCDDCOM_SetDCOMRemoteName(12, "lab"));
    EXPECT_FALSE(CCDDCOM_SetDCOMRemoteName(-1, "lab"));
    EXPECT_TRUE(CCDDCOM_SetDCOMRemoteName(11, "LOCALHOST"));
}

namespace {

// A loopback port that the system chose and keeps for the test, with nobody listening on it: a
// connection to it is refused, whatever else runs on the machine.
class RefusingPort {
public:
    // Binding a zeroed address with the loopback host lets the system pick a free port, which
    // getsockname then reads back. The socket never listens, so connections are refused, and it
    // stays open so the port is not handed out again while the test runs.
    RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~RefusingPort()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    // 0 when the system gave none.
    uint16_t Port() const { return port_; }

private:
    int fd_;
    uint16_t port_ = 0;
};

}  // namespace

// When the server cannot be reached, slot 0 does not become remote: the local camera fills it and
// CCD_IsRemote reports 0. A lowercase "localhost" name also leaves the camera local.
TEST_F(CamlinkTest, ServerThatFailsTakesNoLocalCamera)
{
    Use({Camera(1, 2, "00001")});
    // Slot 0 asks its server once (nobody listens on its port); the server takes no local
    // instance, so the local camera still fills the slot.
    const RefusingPort nobody;
    ASSERT_NE(nobody.Port(), 0);
    ASSERT_TRUE(CCDDCOM_SetDCOMRemoteName(0, ("127.0.0.1:" + std::to_string(nobody.Port())).c_str()));
    EXPECT_EQ(Init(), 1);
    CCDBool remote = 1;
    ASSERT_TRUE(CCD_IsRemote(0, &remote));
    EXPECT_EQ(remote, 0);
    ASSERT_TRUE(CCDDCOM_SetDCOMRemoteName(0, "localhost"));
    EXPECT_EQ(Init(), 1);
    ASSERT_TRUE(CCDDCOM_SetDCOMRemoteName(0, "LOCALHOST"));
}
