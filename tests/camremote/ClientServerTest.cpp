// The camera server and the library's connection to it, over loopback: admission by the shared
// key, the six calls, and a server that misbehaves.
#include "Allocated.h"
#include "FakeBackend.h"
#include "FakeServer.h"
#include "OtherUser.h"
#include "RawClient.h"
#include "RemoteClient.h"
#include "RemoteServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

using namespace camremote;
using namespace camremote::test;
using namespace std::chrono_literals;

namespace {

class CameraServerTest : public ::testing::Test {
protected:
    FakeBackend backend;
    Logged log;
    std::unique_ptr<CameraServer> server;

    void start(const std::string& key = {}, const std::function<void(ServerOptions&)>& adjust = {})
    {
        ServerOptions o;
        o.port = 0;
        o.key = key;
        o.log = log.sink();
        if (adjust) adjust(o);
        server = std::make_unique<CameraServer>(backend, o);
        std::string error;
        ASSERT_TRUE(server->Start(&error)) << error;
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(server->Port()); }
    // The calls here go through, so they may take what a loaded machine needs.
    std::unique_ptr<RemoteConnection> open(const std::string& key = {}, std::string* error = nullptr)
    {
        ClientOptions o;
        o.key = key;
        o.connectTimeout = 20s;
        o.callTimeout = 20s;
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

TEST_F(CameraServerTest, CameraBeingMeasuredTakesNoStartOrResetFromAnotherClient)
{
    start();
    auto first = open();
    auto second = open();
    ASSERT_TRUE(first && second);
    int32_t busy = 0, result = 0;
    ASSERT_TRUE(first->StartWaitMeasuring(0, busy, "a", ParamsFromWords(lineRecord(16, 1)), result));
    ASSERT_EQ(busy, 0);
    ASSERT_EQ(result, 1);
    ASSERT_TRUE(second->StartWaitMeasuring(0, busy, "b", ParamsFromWords(lineRecord(16, 1)), result));
    EXPECT_EQ(busy, 1);
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(second->Reset(0, "b", result));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(backend.resetsSeen().empty());
    // The camera's own client gets its data; the other one none.
    int32_t status = 0;
    std::vector<int32_t> data;
    backend.finish();
    ASSERT_TRUE(second->GetMeasureData(0, status, data, 16, result));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(data.empty());
    ASSERT_TRUE(first->GetMeasureData(0, status, data, 16, result));
    EXPECT_EQ(result, 1);
    ASSERT_EQ(data.size(), 16u);
    EXPECT_EQ(data[15], 150);
    // Collected, the camera is free for anyone.
    ASSERT_TRUE(second->StartWaitMeasuring(0, busy, "b", ParamsFromWords(lineRecord(16, 1)), result));
    EXPECT_EQ(busy, 0);
    EXPECT_EQ(result, 1);
    ASSERT_TRUE(second->Reset(0, "b", result));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(backend.resetsSeen(), std::vector<int32_t>{0});
    EXPECT_NE(log.all().find("another client measures with it"), std::string::npos) << log.all();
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

TEST_F(CameraServerTest, CameraThatCouldNotBeStoppedKeepsItsBufferUntilTheNextStart)
{
    start();
    backend.resetFails = true;
    {
        auto c = open();
        ASSERT_TRUE(c);
        int32_t busy = 0, result = 0;
        ASSERT_TRUE(c->StartWaitMeasuring(0, busy, "a", ParamsFromWords(lineRecord(64, 1)), result));
        ASSERT_TRUE(c->Reset(0, "a", result));
        EXPECT_EQ(result, 0);
    }
    // The camera goes on and writes into the buffer it was given (a use after free here if the
    // server had let it go), and only then takes the next measurement.
    backend.finish();
    backend.resetFails = false;
    auto next = open();
    ASSERT_TRUE(next);
    int32_t busy = 0, result = 0, status = 0;
    ASSERT_TRUE(next->StartWaitMeasuring(0, busy, "b", ParamsFromWords(lineRecord(32, 1)), result));
    EXPECT_EQ(busy, 0);
    ASSERT_EQ(result, 1);
    backend.finish();
    std::vector<int32_t> data;
    ASSERT_TRUE(next->GetMeasureData(0, status, data, 32, result));
    ASSERT_EQ(data.size(), 32u);
    EXPECT_EQ(data[31], 310);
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

// ---- Several clients at once, and large answers ---------------------------------------------

namespace {

// Three cameras that measure on their own: each is done 20 ms after its start and writes its
// samples (sample k holds 10 k) when it is first asked after that. A search for cameras takes as
// long as `search`, and the searches begun so far are counted.
class ThreeCameras : public CameraBackend {
public:
    explicit ThreeCameras(std::chrono::milliseconds search) : search_(search) {}
    bool Init() override
    {
        ++searchesBegun;
        std::this_thread::sleep_for(search_);
        return true;
    }
    std::atomic<int> searchesBegun{0};
    bool HitTest(int32_t) override { return true; }
    bool Reset(int32_t index) override
    {
        std::lock_guard g(lock_);
        cameras_[index].running = false;
        return true;
    }
    bool Apply(int32_t index, std::array<uint32_t, kParamCount>& words) override
    {
        std::lock_guard g(lock_);
        cameras_[index].samples = static_cast<size_t>(words[2]) * words[3] * words[6];
        return true;
    }
    bool Start(int32_t index, int32_t* buffer) override
    {
        std::lock_guard g(lock_);
        Camera& c = cameras_[index];
        c.buffer = buffer;
        c.running = true;
        c.done = Clock::now() + 20ms;
        return true;
    }
    bool Status(int32_t index, int32_t& state) override
    {
        std::lock_guard g(lock_);
        Camera& c = cameras_[index];
        if (c.running && Clock::now() >= c.done) {
            for (size_t k = 0; k < c.samples; ++k) c.buffer[k] = static_cast<int32_t>(10 * k);
            c.running = false;
        }
        state = c.running ? kStateRunning : kStateReady;
        return true;
    }
    bool GetID(int32_t, std::string& id) override
    {
        id = kId;
        return true;
    }

private:
    struct Camera {
        int32_t* buffer = nullptr;
        size_t samples = 0;
        bool running = false;
        Clock::time_point done;
    };
    std::chrono::milliseconds search_;
    std::mutex lock_;
    std::array<Camera, 3> cameras_;
};

std::unique_ptr<RemoteConnection> openPatiently(uint16_t port)
{
    ClientOptions o;
    o.connectTimeout = 20s;
    o.callTimeout = 20s;
    return RemoteConnection::Open("127.0.0.1:" + std::to_string(port), o);
}

// Measures camera `index` and collects its samples; false when a call fails or the samples are
// not the camera's.
bool measure(RemoteConnection& c, int32_t index, int32_t samples)
{
    int32_t busy = 0, result = 0, status = 0;
    if (!c.StartWaitMeasuring(index, busy, "here", ParamsFromWords(lineRecord(samples, 1)), result) || busy || result != 1)
        return false;
    std::vector<int32_t> data;
    do {
        if (!c.GetMeasureData(index, status, data, static_cast<uint32_t>(samples), result) || result != 1) return false;
    } while (status != kStateReady);
    return data.size() == static_cast<size_t>(samples) && data.back() == 10 * (samples - 1);
}

} // namespace

TEST(CameraServerClients, LargeMeasurementsAndSearchesOfOthersKeepNoCallWaiting)
{
    ThreeCameras backend(100ms);
    ServerOptions o;
    o.port = 0;
    CameraServer server(backend, o);
    ASSERT_TRUE(server.Start(nullptr));
    std::atomic<bool> done{false};
    std::atomic<int> measured{0}, searches{0}, failures{0};
    // One client measures 16 MB frames on cameras 0 and 1 and collects them; two others search
    // for the cameras again and again.
    std::vector<std::thread> others;
    struct JoinAtEnd {
        std::atomic<bool>& done;
        std::vector<std::thread>& threads;
        ~JoinAtEnd()
        {
            done = true;
            for (auto& t : threads) t.join();
        }
    } joinAtEnd{done, others};
    others.emplace_back([&] {
        auto c = openPatiently(server.Port());
        while (c && !done && failures == 0)
            for (int32_t index : {0, 1}) (measure(*c, index, 1 << 22) ? measured : failures)++;
    });
    for (int k = 0; k < 2; ++k)
        others.emplace_back([&] {
            auto c = openPatiently(server.Port());
            int32_t count = 0, result = 0;
            while (c && !done && failures == 0) (c->Init(0, count, result) && result == 1 ? searches : failures)++;
        });
    const auto deadline = Clock::now() + 60s;
    while ((measured < 2 || searches < 1) && failures == 0 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);

    // The fourth client's every call on camera 2, with the searches begun while it ran. A call
    // waits for the search under way when it came, never for the next one: another search may
    // begin before it and one after its work, before its answer is in, and none else.
    auto c = openPatiently(server.Port());
    ASSERT_TRUE(c);
    int worst = 0;
    auto timed = [&](const std::function<bool()>& call) {
        const int before = backend.searchesBegun;
        const bool ok = call();
        worst = std::max(worst, backend.searchesBegun - before);
        return ok;
    };
    for (int round = 0; round < 3; ++round) {
        int32_t result = 0, busy = 0, status = 0;
        std::string id;
        std::vector<int32_t> data;
        ASSERT_TRUE(timed([&] { return c->HitTest(2, result) && result == 1; })) << round;
        ASSERT_TRUE(timed([&] { return c->GetID(2, id, result) && id == kId; })) << round;
        ASSERT_TRUE(timed([&] {
            return c->StartWaitMeasuring(2, busy, "here", ParamsFromWords(lineRecord(64, 1)), result) && result == 1;
        })) << round;
        for (status = kStateRunning; status != kStateReady;)
            ASSERT_TRUE(timed([&] { return c->GetMeasureData(2, status, data, 64, result) && result == 1; })) << round;
        EXPECT_EQ(data.size(), 64u);
        ASSERT_TRUE(timed([&] { return c->Reset(2, "here", result) && result == 1; })) << round;
    }
    done = true;
    EXPECT_EQ(failures, 0);
    EXPECT_GE(measured, 2);
    EXPECT_LE(worst, 2);
}

namespace {

constexpr int32_t kLargeAnswerSamples = 2 << 20;  // 8 MB, far more than the system buffers for a connection
constexpr size_t kLargeAnswerFrame = 4 + kDataAnswerHead + 4 * size_t{kLargeAnswerSamples} + kTagSize;

// Has camera 0 measure kLargeAnswerSamples samples for `c` and asks for them: their answer is then
// on its way to `c`, length prefix first.
void AskForALargeAnswer(RawClient& c, FakeBackend& backend)
{
    ASSERT_EQ(c.handshake({}), Op::Admitted);
    WireWriter startRequest;
    startRequest.u8(static_cast<uint8_t>(Op::StartWaitMeasuring));
    startRequest.i32(0);
    startRequest.i32(0);
    startRequest.text("here");
    WriteParams(startRequest, ParamsFromWords(lineRecord(kLargeAnswerSamples, 1)));
    c.sendBytes(c.sealed(startRequest));
    ASSERT_TRUE(c.answer());
    backend.finish();
    WireWriter collect;
    collect.u8(static_cast<uint8_t>(Op::GetMeasureData));
    collect.i32(0);
    c.sendBytes(c.sealed(collect));
}

// Reads from `c` into `frame` until `size` bytes are in: `piece` bytes at a time, each taken whole
// as its bytes come, then `pause`; stops early when the server closes or sends nothing for 20 s.
void ReadPaced(RawClient& c, std::vector<uint8_t>& frame, size_t size, size_t piece, std::chrono::milliseconds pause)
{
    while (frame.size() < size) {
        const size_t until = std::min(size, frame.size() + piece);
        const size_t at = frame.size();
        frame.resize(until);
        for (size_t got = at; got < until;) {
            pollfd p{c.socket.fd(), POLLIN, 0};
            const ssize_t n = ::poll(&p, 1, 20000) > 0 ? ::recv(c.socket.fd(), frame.data() + got, until - got, 0) : 0;
            if (n <= 0) {
                frame.resize(got);
                return;
            }
            got += static_cast<size_t>(n);
        }
        if (frame.size() < size) std::this_thread::sleep_for(pause);
    }
}

// The whole large answer that AskForALargeAnswer asked for, checked under its tag.
void ExpectTheLargeAnswer(RawClient& c, std::vector<uint8_t> frame)
{
    ASSERT_EQ(frame.size(), kLargeAnswerFrame);
    frame.erase(frame.begin(), frame.begin() + 4);
    ASSERT_TRUE(c.keys->Open(frame));
    std::vector<int32_t> samples(kLargeAnswerSamples);
    SamplesFromWire(frame.data() + kDataAnswerHead, kLargeAnswerSamples, samples.data());
    EXPECT_EQ(samples[12345], 123450);
    EXPECT_EQ(samples.back(), 10 * (kLargeAnswerSamples - 1));
}

} // namespace

TEST_F(CameraServerTest, LargeAnswerReadSlowlyArrivesWholeOnTheServersSide)
{
    // Read in pieces 15 ms apart: more than the time-out in all, but no stretch of it without a
    // byte, unless a machine keeps this thread from running for over a hundred times its pause.
    start({}, [](ServerOptions& o) { o.ioTimeout = 2s; });
    RawClient c(server->Port(), "127.0.0.1", 64 * 1024);
    AskForALargeAnswer(c, backend);
    std::vector<uint8_t> frame;
    ReadPaced(c, frame, kLargeAnswerFrame, 32 * 1024, 15ms);
    ExpectTheLargeAnswer(c, std::move(frame));
}

TEST_F(CameraServerTest, AReaderSeenToTakeNothingForLongerThanThePauseKeepsItsAnswer)
{
    // A program that takes 64 KB within every pause is seen by the server to take nothing for up
    // to several pauses, as its system tells of the room its reads made only once they have freed
    // a good part of its receive buffer. Here the reader's system, with a small buffer that is
    // full, tells of nothing for a pause and a second: the answer goes on, since the server gives
    // up only after four pauses, far beyond anything a loaded machine adds.
    start({}, [](ServerOptions& o) { o.ioTimeout = 10s; });
    RawClient c(server->Port(), "127.0.0.1", 64 * 1024);
    AskForALargeAnswer(c, backend);
    std::this_thread::sleep_for(11s);
    std::vector<uint8_t> frame;
    ReadPaced(c, frame, kLargeAnswerFrame, 1 << 20, 0ms);
    ExpectTheLargeAnswer(c, std::move(frame));
}

TEST_F(CameraServerTest, AReaderThatStopsIsLetGoAndItsSamplesWithIt)
{
    start({}, [](ServerOptions& o) { o.ioTimeout = 500ms; });
    const size_t before = allocatedBytes();
    RawClient c(server->Port());
    AskForALargeAnswer(c, backend);
    const auto deadline = Clock::now() + 60s;
    const std::string gaveUp = ": it took no byte of an answer for 2 s";  // four times the time-out
    while (log.count(gaveUp) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(log.count(gaveUp), 1u) << log.all();
    EXPECT_LT(allocatedBytes(), before + 4 * size_t{kLargeAnswerSamples} / 2);
    // What the server had sent before it gave up, then the end, never the whole answer.
    std::vector<uint8_t> frame;
    ReadPaced(c, frame, kLargeAnswerFrame, 1 << 20, 0ms);
    EXPECT_LT(frame.size(), kLargeAnswerFrame);
}

TEST(CameraServerListen, BeyondThisComputerOnlyWithAKeyOfSixteenBytesOrMore)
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
    o.key = "fifteen bytes k";
    {
        CameraServer weak(backend, o);
        std::string error;
        EXPECT_FALSE(weak.Start(&error));
        EXPECT_NE(error.find("shorter than 16 bytes"), std::string::npos) << error;
    }
    o.key = "sixteen bytes k!";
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

TEST(RemoteKey, KeyFilesReadableByOthersOrWithShortKeysAreRefused)
{
    auto dir = std::filesystem::temp_directory_path() / ("camkey" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "key").string();
    std::ofstream(path) << "  the key of the lab \n second line\n";
    std::string key, error;
    ::chmod(path.c_str(), 0600);
    ASSERT_TRUE(ReadKeyFile(path, key, &error)) << error;
    EXPECT_EQ(key, "the key of the lab");
    ::chmod(path.c_str(), 0644);
    EXPECT_FALSE(ReadKeyFile(path, key, &error));
    EXPECT_NE(error.find("other users"), std::string::npos);
    EXPECT_TRUE(key.empty());
    const struct {
        const char* text;
        bool ok;
    } cases[] = {{"   \n", false}, {" 0123456789abcdef \n", true}, {"0123456789abcde\n", false}};
    for (const auto& c : cases) {
        std::ofstream(path, std::ios::trunc) << c.text;
        ::chmod(path.c_str(), 0600);
        EXPECT_EQ(ReadKeyFile(path, key, &error), c.ok) << c.text;
        EXPECT_EQ(key.size(), c.ok ? 16u : 0u) << c.text;
    }
    EXPECT_NE(error.find("shorter than 16 bytes"), std::string::npos) << error;  // the last case's
    EXPECT_FALSE(ReadKeyFile((dir / "missing").string(), key, &error));
    std::filesystem::remove_all(dir);
}

// A key file that cannot be read is told by its name and the system's reason, and an empty one as
// empty: none of them is a file of the wrong mode or a key gone wrong, and none gives a key.
TEST(RemoteKey, AKeyFileThatCannotBeReadIsToldByItsNameAndTheReason)
{
    char made[] = "/tmp/camkey-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    const std::string dir = made;
    struct Removed {
        std::string dir;
        ~Removed() { std::filesystem::remove_all(dir); }
    } removed{dir};
    // The other user reaches the files: only their own modes keep it out.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const std::string secret = dir + "/secret.key", empty = dir + "/empty.key", folder = dir + "/folder.key";
    std::ofstream(secret) << "the key of the lab, for its owner\n";
    // Its owner may not read it either: as root, the other user is nobody; as anyone else, itself.
    ASSERT_EQ(::chmod(secret.c_str(), 0200), 0);
    std::ofstream{empty};
    ASSERT_EQ(::chmod(empty.c_str(), 0600), 0);
    // A folder anyone may look into: its mode is not what keeps a key out of it.
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const auto cannotRead = [](const std::string& path, int code) {
        return "cannot read the key file " + path + ": " + std::strerror(code);
    };
    const struct {
        std::string path;
        bool byAnotherUser;
        std::string error;
    } cases[] = {
        {dir + "/missing.key", false, cannotRead(dir + "/missing.key", ENOENT)},
        {folder, false, cannotRead(folder, EISDIR)},
        {secret, true, cannotRead(secret, EACCES)},
        {empty, false, "the key file " + empty + " is empty"},
    };
    for (const auto& c : cases) {
        const auto read = [&] {
            std::string key = "left over", error;
            const bool ok = ReadKeyFile(c.path, key, &error);
            return std::string(ok ? "read" : "refused") + (key.empty() ? "" : ", a key") + ": " + error;
        };
        const std::optional<std::string> told = c.byAnotherUser ? other_user::AsAnotherUser(read) : read();
        ASSERT_TRUE(told) << c.path;
        EXPECT_EQ(*told, "refused: " + c.error);
    }
}

// ---- A server that misbehaves -------------------------------------------------------------

namespace {
// A call time-out that only a fault reaches by default: a call that fails here fails for what the
// server sent, never because a loaded machine was slow. The tests of time-outs give their own.
std::unique_ptr<RemoteConnection> quickOpen(const FakeCameraServer& fake, std::chrono::milliseconds callTimeout = 20s,
                                            uint32_t floorRate = ClientOptions{}.floorRate)
{
    ClientOptions o;
    o.connectTimeout = 20s;
    o.callTimeout = callTimeout;
    o.floorRate = floorRate;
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
    auto c = quickOpen(fake, 200ms);
    ASSERT_TRUE(c);
    int32_t result = 0;
    auto start = Clock::now();
    auto call = std::async(std::launch::async, [&] { return c->HitTest(0, result); });
    ASSERT_EQ(call.wait_for(60s), std::future_status::ready) << "the call outlived its time-out";
    EXPECT_FALSE(call.get());
    EXPECT_GE(Clock::now() - start, 200ms);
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

TEST(MisbehavingServer, AnswersAlteredOrReplayedOnTheWayFailTheCall)
{
    const struct {
        const char* name;
        FakeReply::Kind second;
    } cases[] = {{"altered", FakeReply::Kind::Tampered}, {"replayed", FakeReply::Kind::Replayed}};
    for (const auto& k : cases) {
        std::atomic<int> calls{0};
        FakeCameraServer fake([&](Op op, WireReader&) {
            WireWriter w = answerTo(op);
            w.i32(calls == 0 ? 1 : 0);  // the second answer, untouched, would say "no camera"
            return FakeReply{calls++ == 0 ? FakeReply::Kind::Send : k.second, w.bytes()};
        });
        auto c = quickOpen(fake);
        ASSERT_TRUE(c);
        int32_t result = 0;
        ASSERT_TRUE(c->HitTest(0, result)) << k.name;
        EXPECT_EQ(result, 1);
        result = 7;
        EXPECT_FALSE(c->HitTest(0, result)) << k.name;
        EXPECT_EQ(result, 7) << k.name;
        EXPECT_FALSE(c->HitTest(0, result)) << k.name;  // and the connection is given up
        EXPECT_EQ(calls, 2) << k.name;
    }
}

TEST(MisbehavingServer, LargeAnswerSentSlowlyArrivesWhole)
{
    // 8 MB in pieces of 32 KiB, each after 10 ms: more than the call time-out of 2 s in all, well
    // above a floor rate that gives the samples two minutes. The answer is made before the call
    // begins, so no pause but the pieces' own comes near the time-out.
    constexpr uint32_t kSamples = 2u << 20;
    FakeCameraServer fake([&](Op, WireReader&) { return FakeReply{FakeReply::Kind::Drop, {}}; });
    fake.answerFirstEarly(trickled(dataAnswer(3, kSamples, kSamples), 32 * 1024, 10ms));
    auto c = quickOpen(fake, 2s, 64 * 1024);
    ASSERT_TRUE(c);
    int32_t status = 0, result = 0;
    std::vector<int32_t> data;
    ASSERT_TRUE(c->GetMeasureData(0, status, data, kSamples, result));
    ASSERT_EQ(data.size(), size_t{kSamples});
    EXPECT_EQ(data[777], 777);
    EXPECT_EQ(data.back(), static_cast<int32_t>(kSamples - 1));
}

TEST(MisbehavingServer, AnswerTricklingPastItsBoundFailsTheCallThoughNoPauseIsLong)
{
    // Against a call time-out of 1 s and a floor rate of 4 KiB/s, each pause a twentieth of the
    // time-out: a small answer a byte at a time (the identification's 77 bytes take 3.85 s), and
    // 2000 samples 64 bytes at a time (8 KB may take 1 s + 1.7 s, and take 6.3 s). Sent at once
    // (to a client that waits long, so that only their content counts), the same answers go
    // through.
    WireWriter hit = answerTo(Op::HitTest);
    hit.i32(1);
    WireWriter id = answerTo(Op::GetID);
    id.text(kId);
    id.i32(1);
    const struct {
        const char* name;
        std::vector<uint8_t> payload;
        size_t piece;
        std::function<bool(RemoteConnection&)> call;
    } cases[] = {
        {"hit test", hit.bytes(), 1, [](RemoteConnection& c) {
             int32_t result = 0;
             return c.HitTest(0, result) && result == 1;
         }},
        {"identification", id.bytes(), 1, [](RemoteConnection& c) {
             int32_t result = 0;
             std::string text;
             return c.GetID(0, text, result) && text == kId;
         }},
        {"samples", dataAnswer(3, 2000, 2000).payload, 64, [](RemoteConnection& c) {
             int32_t status = 0, result = 0;
             std::vector<int32_t> data;
             return c.GetMeasureData(0, status, data, 2000, result) && data.size() == 2000;
         }},
    };
    for (const auto& k : cases) {
        for (bool trickle : {false, true}) {
            FakeReply reply{FakeReply::Kind::Send, k.payload};
            if (trickle) reply = trickled(reply, k.piece, 50ms);
            FakeCameraServer fake([&](Op, WireReader&) { return reply; });
            auto c = trickle ? quickOpen(fake, 1s, 4096) : quickOpen(fake);
            ASSERT_TRUE(c) << k.name;
            EXPECT_EQ(k.call(*c), !trickle) << k.name << (trickle ? " trickled" : " at once");
        }
    }
}

TEST(MisbehavingServer, AnAnswerTakesMemoryOnlyAsItsBytesComeAndNeverMoreThanTheSamplesAskedFor)
{
    constexpr uint32_t kSamples = 16u << 20;  // up to 64 MB may be asked for
    constexpr uint32_t kLongest = kDataAnswerHead + 4 * kSamples + kTagSize;
    // A length announced on the way, before any tag could be checked: one past what the samples
    // asked for can bring, and the most they can bring with no more than a few bytes behind it.
    for (uint32_t announced : {kLongest + 1, kLongest}) {
        FakeCameraServer fake([&](Op, WireReader&) {
            std::vector<uint8_t> bytes(1000, 0);
            for (size_t k = 0; k < 4; ++k) bytes[k] = static_cast<uint8_t>(announced >> (8 * k));
            return FakeReply{FakeReply::Kind::Raw, bytes};
        });
        auto c = quickOpen(fake, 500ms);
        ASSERT_TRUE(c);
        const size_t before = allocatedBytes();
        std::atomic<bool> called{false};
        std::atomic<size_t> most{before};
        std::thread watch([&] {
            while (!called) {
                most = std::max<size_t>(most, allocatedBytes());
                std::this_thread::sleep_for(1ms);
            }
        });
        int32_t status = 0, result = 0;
        std::vector<int32_t> data;
        EXPECT_FALSE(c->GetMeasureData(0, status, data, kSamples, result)) << announced;
        called = true;
        watch.join();
        EXPECT_LT(most - before, size_t{1} << 20) << announced;
        EXPECT_TRUE(data.empty());
    }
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
