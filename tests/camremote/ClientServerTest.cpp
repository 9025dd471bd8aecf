// The camera server and the library's connection to it, over loopback: admission by the shared
// key, the six calls, and a server that misbehaves.
#include "FakeServer.h"
#include "RemoteClient.h"
#include "RemoteServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace camremote;
using namespace camremote::test;
using namespace std::chrono_literals;

namespace {

const std::string kId = "TVCCAM-12-CLK00500-001-02-00412";

class FakeBackend : public CameraBackend {
public:
    std::mutex lock;
    std::condition_variable changed;
    int inits = 0;
    std::vector<int32_t> resets;
    std::array<uint32_t, kParamCount> applied{};
    int32_t* buffer = nullptr;
    size_t samples = 0;
    std::atomic<int32_t> state{3};

    bool Init() override
    {
        std::lock_guard g(lock);
        ++inits;
        return true;
    }
    bool HitTest(int32_t index) override { return index == 0; }
    bool Reset(int32_t index) override
    {
        std::lock_guard g(lock);
        resets.push_back(index);
        state = 3;
        changed.notify_all();
        return true;
    }
    bool Apply(int32_t, std::array<uint32_t, kParamCount>& words) override
    {
        std::lock_guard g(lock);
        applied = words;
        samples = static_cast<size_t>(words[2]) * words[3] * words[6];
        return true;
    }
    bool Start(int32_t, int32_t* b) override
    {
        std::lock_guard g(lock);
        buffer = b;
        state = 1;
        return true;
    }
    bool Status(int32_t, int32_t& s) override
    {
        s = state;
        return true;
    }
    bool GetID(int32_t index, std::string& id) override
    {
        if (index != 0) return false;
        id = kId;
        return true;
    }
    // The camera finishes: sample k holds 10 k.
    void finish()
    {
        std::lock_guard g(lock);
        for (size_t k = 0; k < samples; ++k) buffer[k] = static_cast<int32_t>(10 * k);
        state = 3;
    }
    std::vector<int32_t> resetsSeen()
    {
        std::lock_guard g(lock);
        return resets;
    }
    std::array<uint32_t, kParamCount> appliedSeen()
    {
        std::lock_guard g(lock);
        return applied;
    }
    bool waitForReset()
    {
        std::unique_lock g(lock);
        return changed.wait_for(g, 5s, [&] { return !resets.empty(); });
    }
};

std::array<uint32_t, kParamCount> lineRecord(int32_t pixels, int32_t scans)
{
    std::array<uint32_t, kParamCount> w{};
    w[0] = 12;
    w[1] = 500;
    w[2] = static_cast<uint32_t>(pixels);
    w[3] = 1;
    w[6] = static_cast<uint32_t>(scans);
    float exposure = 20.0f;
    std::memcpy(&w[8], &exposure, 4);
    w[10] = 1;
    return w;
}

struct Logged {
    std::mutex lock;
    std::vector<std::string> lines;
    std::function<void(const std::string&)> sink()
    {
        return [this](const std::string& s) {
            std::lock_guard g(lock);
            lines.push_back(s);
        };
    }
    std::string all()
    {
        std::lock_guard g(lock);
        std::string s;
        for (auto& l : lines) s += l + "\n";
        return s;
    }
};

class CameraServerTest : public ::testing::Test {
protected:
    FakeBackend backend;
    Logged log;
    std::unique_ptr<CameraServer> server;

    void start(const std::string& key = {}, const std::string& listen = "127.0.0.1")
    {
        ServerOptions o;
        o.listen = listen;
        o.port = 0;
        o.key = key;
        o.log = log.sink();
        server = std::make_unique<CameraServer>(backend, o);
        std::string error;
        ASSERT_TRUE(server->Start(&error)) << error;
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(server->Port()); }
    std::unique_ptr<RemoteConnection> open(const std::string& key = {}, std::string* error = nullptr)
    {
        ClientOptions o;
        o.key = key;
        o.connectTimeout = 2s;
        o.callTimeout = 2s;
        return RemoteConnection::Open(address(), o, error);
    }
};

} // namespace

TEST_F(CameraServerTest, ServesIdentificationAndOneMeasurement)
{
    start();
    auto c = open();
    ASSERT_TRUE(c);
    int32_t count = 2, result = 0;
    ASSERT_TRUE(c->Init(0, count, result));
    EXPECT_EQ(result & 0xFF, 1);
    EXPECT_EQ(count, 2);  // the library's own count comes back untouched
    ASSERT_TRUE(c->HitTest(0, result));
    EXPECT_EQ(result, 1);
    ASSERT_TRUE(c->HitTest(1, result));
    EXPECT_EQ(result, 0);
    std::string id;
    ASSERT_TRUE(c->GetID(0, id, result));
    EXPECT_EQ(id, kId);

    const auto words = lineRecord(1024, 3);
    int32_t busy = 0;
    ASSERT_TRUE(c->StartWaitMeasuring(0, busy, "here", ParamsFromWords(words), result));
    EXPECT_EQ(busy, 0);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(backend.appliedSeen(), words);

    int32_t status = 0;
    std::vector<int32_t> data;
    ASSERT_TRUE(c->GetMeasureData(0, status, data, 3072, result));
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(data.empty());

    backend.finish();
    ASSERT_TRUE(c->GetMeasureData(0, status, data, 3072, result));
    EXPECT_EQ(status, 3);
    EXPECT_EQ(result, 1);
    ASSERT_EQ(data.size(), 3072u);
    EXPECT_EQ(data[0], 0);
    EXPECT_EQ(data[3071], 30710);
}

TEST_F(CameraServerTest, FailedMeasurementGivesNoDataAndTheNextOneResetsTheCamera)
{
    start();
    auto c = open();
    ASSERT_TRUE(c);
    int32_t busy = 0, result = 0, status = 0;
    ASSERT_TRUE(c->StartWaitMeasuring(0, busy, "a", ParamsFromWords(lineRecord(16, 1)), result));
    backend.state = 4;  // the camera library's failed state
    std::vector<int32_t> data;
    ASSERT_TRUE(c->GetMeasureData(0, status, data, 16, result));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(data.empty());
    ASSERT_TRUE(c->StartWaitMeasuring(0, busy, "a", ParamsFromWords(lineRecord(16, 1)), result));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(backend.resetsSeen(), std::vector<int32_t>{0});
}

TEST_F(CameraServerTest, AnotherClientsMeasurementKeepsTheCameraBusy)
{
    start();
    auto first = open();
    auto second = open();
    ASSERT_TRUE(first && second);
    int32_t busy = 0, result = 0;
    ASSERT_TRUE(first->StartWaitMeasuring(0, busy, "a", ParamsFromWords(lineRecord(16, 1)), result));
    ASSERT_EQ(busy, 0);
    ASSERT_TRUE(second->StartWaitMeasuring(0, busy, "b", ParamsFromWords(lineRecord(16, 1)), result));
    EXPECT_EQ(busy, 1);
    EXPECT_EQ(result, 1);
    // Only the client that started it gets the data.
    int32_t status = 0;
    std::vector<int32_t> data;
    backend.finish();
    ASSERT_TRUE(second->GetMeasureData(0, status, data, 16, result));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(data.empty());
    ASSERT_TRUE(first->GetMeasureData(0, status, data, 16, result));
    EXPECT_EQ(data.size(), 16u);
}

TEST_F(CameraServerTest, ClientGoneInTheMiddleOfAMeasurementStopsTheCamera)
{
    start();
    {
        auto c = open();
        ASSERT_TRUE(c);
        int32_t busy = 0, result = 0;
        ASSERT_TRUE(c->StartWaitMeasuring(0, busy, "a", ParamsFromWords(lineRecord(16, 1)), result));
    }
    ASSERT_TRUE(backend.waitForReset());
    EXPECT_EQ(backend.resetsSeen(), std::vector<int32_t>{0});
    // and the camera is free for the next client
    auto next = open();
    int32_t busy = 0, result = 0;
    ASSERT_TRUE(next->StartWaitMeasuring(0, busy, "b", ParamsFromWords(lineRecord(16, 1)), result));
    EXPECT_EQ(busy, 0);
}

TEST_F(CameraServerTest, SharedKeyAdmitsOnlyClientsThatProveIt)
{
    const std::string key = "correct horse battery staple";
    start(key);
    std::string error;
    auto good = open(key, &error);
    EXPECT_TRUE(good) << error;

    EXPECT_FALSE(open("wrong key", &error));
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
    EXPECT_FALSE(open({}, &error));
    EXPECT_NE(error.find("asks for the shared key"), std::string::npos) << error;

    EXPECT_NE(log.all().find("did not prove the shared key"), std::string::npos) << log.all();
    EXPECT_EQ(log.all().find(key), std::string::npos);
    EXPECT_EQ(error.find(key), std::string::npos);
}

TEST_F(CameraServerTest, ClientHoldingAKeyRefusesAServerThatCannotProveIt)
{
    start();  // no key: it proves nothing
    std::string error;
    EXPECT_FALSE(open("our key", &error));
    EXPECT_NE(error.find("could not prove"), std::string::npos) << error;
}

TEST(CameraServerListen, BeyondThisComputerOnlyWithAKey)
{
    FakeBackend backend;
    ServerOptions o;
    o.listen = "0.0.0.0";
    o.port = 0;
    {
        CameraServer open(backend, o);
        std::string error;
        EXPECT_FALSE(open.Start(&error));
        EXPECT_NE(error.find("shared key"), std::string::npos) << error;
    }
    o.key = "k";
    CameraServer keyed(backend, o);
    std::string error;
    EXPECT_TRUE(keyed.Start(&error)) << error;

    EXPECT_TRUE(IsLoopbackAddress("127.0.0.1"));
    EXPECT_TRUE(IsLoopbackAddress("127.1.2.3"));
    EXPECT_TRUE(IsLoopbackAddress("::1"));
    EXPECT_TRUE(IsLoopbackAddress("localhost"));
    EXPECT_FALSE(IsLoopbackAddress("0.0.0.0"));
    EXPECT_FALSE(IsLoopbackAddress("::"));
    EXPECT_FALSE(IsLoopbackAddress("192.168.1.2"));
    EXPECT_FALSE(IsLoopbackAddress("labpc"));
}

TEST(RemoteKey, TheKeyNeverCrossesTheWire)
{
    const std::string key = "a key that must stay home";
    FakeCameraServer fake([](Op op, WireReader&) { return FakeReply{FakeReply::Kind::Send, answerTo(op).bytes()}; }, key);
    ClientOptions o;
    o.key = key;
    ASSERT_TRUE(RemoteConnection::Open(fake.address(), o));
    auto frames = fake.received();
    ASSERT_FALSE(frames.empty());
    for (const auto& f : frames) EXPECT_EQ(std::search(f.begin(), f.end(), key.begin(), key.end()), f.end());
}

TEST(RemoteKey, KeyFilesReadableByOthersAreRefused)
{
    auto dir = std::filesystem::temp_directory_path() / ("camkey" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "key").string();
    std::ofstream(path) << "  the key \n second line\n";
    std::string key, error;
    ::chmod(path.c_str(), 0600);
    ASSERT_TRUE(ReadKeyFile(path, key, &error)) << error;
    EXPECT_EQ(key, "the key");
    ::chmod(path.c_str(), 0644);
    EXPECT_FALSE(ReadKeyFile(path, key, &error));
    EXPECT_NE(error.find("other users"), std::string::npos);
    EXPECT_TRUE(key.empty());
    std::ofstream(path, std::ios::trunc) << "   \n";
    ::chmod(path.c_str(), 0600);
    EXPECT_FALSE(ReadKeyFile(path, key, &error));
    EXPECT_FALSE(ReadKeyFile((dir / "missing").string(), key, &error));
    std::filesystem::remove_all(dir);
}

// ---- A server that misbehaves -------------------------------------------------------------

namespace {
std::unique_ptr<RemoteConnection> quickOpen(const FakeCameraServer& fake)
{
    ClientOptions o;
    o.connectTimeout = 2s;
    o.callTimeout = 200ms;
    return RemoteConnection::Open(fake.address(), o);
}

FakeReply dataAnswer(int32_t status, uint32_t announced, uint32_t sent)
{
    WireWriter w = answerTo(Op::GetMeasureData);
    w.i32(status);
    w.i32(1);
    w.u32(announced);
    for (uint32_t k = 0; k < sent; ++k) w.i32(static_cast<int32_t>(k));
    return {FakeReply::Kind::Send, w.bytes()};
}
} // namespace

TEST(MisbehavingServer, SilenceEndsTheCallAtItsTimeOut)
{
    FakeCameraServer fake([](Op, WireReader&) { return FakeReply{FakeReply::Kind::Silent, {}}; });
    auto c = quickOpen(fake);
    ASSERT_TRUE(c);
    int32_t result = 0;
    auto start = Clock::now();
    EXPECT_FALSE(c->HitTest(0, result));
    auto took = Clock::now() - start;
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 3s);
}

TEST(MisbehavingServer, DroppedConnectionFailsThisCallAndEveryLaterOne)
{
    FakeCameraServer fake([](Op, WireReader&) { return FakeReply{FakeReply::Kind::Drop, {}}; });
    auto c = quickOpen(fake);
    ASSERT_TRUE(c);
    int32_t result = 7;
    EXPECT_FALSE(c->HitTest(0, result));
    EXPECT_EQ(result, 7);
    std::string id = "unchanged";
    EXPECT_FALSE(c->GetID(0, id, result));
    EXPECT_EQ(id, "unchanged");
}

TEST(MisbehavingServer, DataArraysMustHoldWhatTheyAnnounceAndNoMoreThanAsked)
{
    const struct {
        uint32_t announced, sent;
    } cases[] = {{10, 5}, {5, 10}, {100, 100}};
    for (const auto& k : cases) {
        FakeCameraServer fake([&](Op, WireReader&) { return dataAnswer(3, k.announced, k.sent); });
        auto c = quickOpen(fake);
        ASSERT_TRUE(c);
        int32_t status = 0, result = 0;
        std::vector<int32_t> data;
        EXPECT_FALSE(c->GetMeasureData(0, status, data, 64, result)) << k.announced << " " << k.sent;
        EXPECT_TRUE(data.empty());
    }
}

TEST(MisbehavingServer, AnswersToAnotherCallOrUnfinishedAreRefused)
{
    FakeCameraServer wrongOp([](Op, WireReader&) {
        WireWriter w = answerTo(Op::GetID);
        w.i32(1);
        return FakeReply{FakeReply::Kind::Send, w.bytes()};
    });
    auto c = quickOpen(wrongOp);
    int32_t result = 0;
    EXPECT_FALSE(c->HitTest(0, result));

    FakeCameraServer cut([](Op op, WireReader&) {
        WireWriter w = answerTo(op);
        w.u8(1);  // a result needs four bytes
        return FakeReply{FakeReply::Kind::Send, w.bytes()};
    });
    auto d = quickOpen(cut);
    EXPECT_FALSE(d->HitTest(0, result));
}

TEST(MisbehavingServer, NoServerAtTheAddress)
{
    // A port nobody listens on: the connection is refused at once.
    FakeBackend backend;
    ServerOptions o;
    o.port = 0;
    uint16_t port;
    {
        CameraServer gone(backend, o);
        ASSERT_TRUE(gone.Start(nullptr));
        port = gone.Port();
    }
    std::string error;
    ClientOptions co;
    co.connectTimeout = 500ms;
    EXPECT_FALSE(RemoteConnection::Open("127.0.0.1:" + std::to_string(port), co, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(RemoteConnection::Open("not a:name:", co, &error));
}
