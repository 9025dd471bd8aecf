// Remote slots of the camera library through its CCD_ exports, against camera servers of the
// test's making: identification, one slot per server, measurements and every way they can fail.
#include "CamlinkFixture.h"
#include "FakeServer.h"
#include "RemoteCameras.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace camremote;
using namespace camremote::test;
using namespace std::chrono_literals;

namespace {

// A server that answers as a camera would, unless told otherwise.
struct CameraLikeServer {
    enum class Data { Whole, Short, Drop, Busy };
    std::string id;
    Data data = Data::Whole;
    int32_t samples = 3648;
    std::mutex lock;
    std::vector<std::string> requests;  // "op index"
    std::optional<ParamArray> lastParams;
    std::unique_ptr<FakeCameraServer> server;

    explicit CameraLikeServer(std::string cameraId) : id(std::move(cameraId))
    {
        server = std::make_unique<FakeCameraServer>([this](Op op, WireReader& r) { return answer(op, r); });
    }
    std::string address() const { return server->address(); }
    std::vector<std::string> seen()
    {
        std::lock_guard g(lock);
        return requests;
    }

    FakeReply answer(Op op, WireReader& r)
    {
        int32_t index = r.i32();
        {
            std::lock_guard g(lock);
            requests.push_back(std::to_string(static_cast<int>(op)) + " " + std::to_string(index));
        }
        WireWriter w = answerTo(op);
        switch (op) {
        case Op::Init:
            w.i32(r.i32());
            w.i32(1);
            break;
        case Op::HitTest: w.i32(index >= 0 && index < 3); break;
        case Op::GetID:
            w.text(id);
            w.i32(1);
            break;
        case Op::Reset: w.i32(1); break;
        case Op::StartWaitMeasuring: {
            r.i32();
            r.text(kMaxNameLength);
            auto p = ReadParams(r);
            {
                std::lock_guard g(lock);
                lastParams = p;
            }
            w.i32(data == Data::Busy ? 1 : 0);
            w.i32(1);
            break;
        }
        case Op::GetMeasureData: {
            if (data == Data::Drop) return {FakeReply::Kind::Drop, {}};
            const int32_t n = data == Data::Short ? samples / 2 : samples;
            w.i32(3);
            w.i32(1);
            w.u32(static_cast<uint32_t>(n));
            for (int32_t k = 0; k < n; ++k) w.i32(7 * k);
            break;
        }
        default: return {FakeReply::Kind::Drop, {}};
        }
        return {FakeReply::Kind::Send, w.bytes()};
    }
};

std::string req(Op op, int index)
{
    return std::to_string(static_cast<int>(op)) + " " + std::to_string(index);
}

class RemotePath : public CamlinkTest {
protected:
    void SetUp() override
    {
        CamlinkTest::SetUp();
        RemoteOptions o;
        o.client.connectTimeout = 1s;
        o.client.callTimeout = 1s;
        o.measureMargin = 300ms;
        o.pollPause = 1ms;
        o.keyFile = folder + "/no.key";
        previous = camlink::SetRemotePath(std::make_unique<RemoteCameras>(o));
    }
    void TearDown() override
    {
        for (int s = 0; s < 12; ++s) CCDDCOM_SetDCOMRemoteName(s, "LOCALHOST");
        CamlinkTest::TearDown();
        camlink::SetRemotePath(std::move(previous));
    }
    std::unique_ptr<camlink::RemotePath> previous;
    void emulate(std::vector<camlink::EmulatedDevice> devices)
    {
        camlink::SetDriver(std::make_shared<camlink::Emulator>(std::move(devices)));
    }
    std::string slotId(int index)
    {
        const char* text = nullptr;
        EXPECT_TRUE(CCD_GetSerialNum(index, &text));
        return text ? text : "";
    }
};

const std::string kRemoteId = "TVCCAM-12-CLK00500-001-02-00412";

} // namespace

TEST_F(RemotePath, RemoteCameraTakesItsPlaceAmongTheLocalOnesAndMeasures)
{
    CameraLikeServer server(kRemoteId);
    emulate({Camera(1, 2, "00100")});
    ASSERT_TRUE(CCDDCOM_SetDCOMRemoteName(0, server.address().c_str()));
    int32_t count = 0;
    ASSERT_TRUE(CCD_Init(nullptr, nullptr, &count));
    ASSERT_EQ(count, 2);
    // sorted by serial: the local 00100 first, the remote 00412 second
    EXPECT_EQ(slotId(0).substr(26), "00100");
    EXPECT_EQ(slotId(1), kRemoteId);
    CCDBool remote = 9;
    ASSERT_TRUE(CCD_IsRemote(1, &remote));
    EXPECT_EQ(remote, 1);
    ASSERT_TRUE(CCD_IsRemote(0, &remote));
    EXPECT_EQ(remote, 0);

    // measured only synchronously
    const size_t before = server.seen().size();
    EXPECT_FALSE(CCD_StartMeasuring(1));
    EXPECT_EQ(server.seen().size(), before);

    ASSERT_TRUE(CCD_SetParameter(1, CCD_PARAM_EXPOSURE, 50.0f));
    float exposure = 0;
    ASSERT_TRUE(CCD_GetParameter(1, CCD_PARAM_EXPOSURE, &exposure));
    ASSERT_TRUE(CCD_InitMeasuring(1));
    ASSERT_TRUE(CCD_StartWaitMeasuring(1));
    {
        std::lock_guard g(server.lock);
        ASSERT_TRUE(server.lastParams);
        EXPECT_DOUBLE_EQ((*server.lastParams)[8].d, exposure);
        EXPECT_EQ((*server.lastParams)[2].i, 3648);
    }
    // The server knows its camera by the number it gave it, not by the slot it took here.
    auto seen = server.seen();
    EXPECT_NE(std::find(seen.begin(), seen.end(), req(Op::StartWaitMeasuring, 0)), seen.end());
    int32_t state = 0;
    ASSERT_TRUE(CCD_GetMeasureStatus(1, &state));
    EXPECT_EQ(state, CCD_STATE_READY);

    std::vector<int32_t> data(3648, -1);
    ASSERT_TRUE(CCD_GetData(1, data.data()));
    EXPECT_EQ(data[0], 0);
    EXPECT_EQ(data[3647], 7 * 3647);
    EXPECT_FALSE(CCD_GetData(1, data.data()));  // taken
}

TEST_F(RemotePath, FailedServerTakesNoLocalCamera)
{
    uint16_t port;
    {
        CameraLikeServer gone(kRemoteId);
        port = static_cast<uint16_t>(std::stoi(gone.address().substr(gone.address().rfind(':') + 1)));
    }
    emulate({Camera(1, 2, "00100"), Camera(1, 2, "00200")});
    ASSERT_TRUE(CCDDCOM_SetDCOMRemoteName(0, ("127.0.0.1:" + std::to_string(port)).c_str()));
    int32_t count = 0;
    bool ok = CCD_Init(nullptr, nullptr, &count);
    char m[2000] = {};
    CCD_GetLastMessage(m, sizeof m);
    ASSERT_TRUE(ok) << m;
    EXPECT_EQ(count, 2);
    EXPECT_EQ(slotId(0).substr(26), "00100");
    EXPECT_EQ(slotId(1).substr(26), "00200");
    CCDBool remote = 1;
    ASSERT_TRUE(CCD_IsRemote(0, &remote));
    EXPECT_EQ(remote, 0);
}

TEST_F(RemotePath, EachSlotIsResetOnItsOwnServer)
{
    CameraLikeServer a("TVCCAM-12-CLK00500-001-02-00001");
    CameraLikeServer b("TVCCAM-12-CLK00500-001-02-00002");
    emulate({});
    ASSERT_TRUE(CCDDCOM_SetDCOMRemoteName(0, a.address().c_str()));
    ASSERT_TRUE(CCDDCOM_SetDCOMRemoteName(1, b.address().c_str()));
    int32_t count = 0;
    ASSERT_TRUE(CCD_Init(nullptr, nullptr, &count));
    ASSERT_EQ(count, 2);
    ASSERT_EQ(slotId(1).substr(26), "00002");
    ASSERT_TRUE(CCD_CameraReset(1));
    auto seenA = a.seen(), seenB = b.seen();
    EXPECT_EQ(std::count(seenA.begin(), seenA.end(), req(Op::Reset, 0)), 0);
    EXPECT_EQ(std::count(seenB.begin(), seenB.end(), req(Op::Reset, 1)), 1);  // b's camera was asked for as number 1
}

TEST_F(RemotePath, MisbehavingServersFailTheMeasurementAndLeaveTheBufferAlone)
{
    const struct {
        const char* name;
        CameraLikeServer::Data data;
    } cases[] = {{"short array", CameraLikeServer::Data::Short},
                 {"dropped connection", CameraLikeServer::Data::Drop},
                 {"stays busy", CameraLikeServer::Data::Busy}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        CameraLikeServer server(kRemoteId);
        server.data = k.data;
        emulate({});
        ASSERT_TRUE(CCDDCOM_SetDCOMRemoteName(0, server.address().c_str()));
        int32_t count = 0;
        ASSERT_TRUE(CCD_Init(nullptr, nullptr, &count));
        ASSERT_EQ(count, 1);
        std::vector<int32_t> buffer(3648, -5);
        ASSERT_TRUE(CCD_InitMeasuringData(0, buffer.data()));
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(CCD_StartWaitMeasuring(0));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), -5), 3648);
        int32_t state = 0;
        ASSERT_TRUE(CCD_GetMeasureStatus(0, &state));
        EXPECT_EQ(state, CCD_STATE_READY);
        EXPECT_FALSE(CCD_GetData(0, buffer.data()));
    }
}

TEST_F(RemotePath, PreparingWithoutABufferForgetsTheCallersEarlierOne)
{
    CameraLikeServer server(kRemoteId);
    emulate({});
    ASSERT_TRUE(CCDDCOM_SetDCOMRemoteName(0, server.address().c_str()));
    int32_t count = 0;
    ASSERT_TRUE(CCD_Init(nullptr, nullptr, &count));
    std::vector<int32_t> earlier(3648, -5);
    ASSERT_TRUE(CCD_InitMeasuringData(0, earlier.data()));
    ASSERT_TRUE(CCD_InitMeasuring(0));
    ASSERT_TRUE(CCD_StartWaitMeasuring(0));
    EXPECT_EQ(std::count(earlier.begin(), earlier.end(), -5), 3648);
    std::vector<int32_t> data(3648);
    ASSERT_TRUE(CCD_GetData(0, data.data()));
    EXPECT_EQ(data[1], 7);
}

TEST_F(RemotePath, ServerWithAnIdOutOfFormGivesNoCamera)
{
    CameraLikeServer server("TVCCAM-12\x01" "CLK00500-001-02-00412");
    emulate({});
    ASSERT_TRUE(CCDDCOM_SetDCOMRemoteName(0, server.address().c_str()));
    int32_t count = 0;
    CCD_Init(nullptr, nullptr, &count);
    EXPECT_EQ(count, 0);
}
