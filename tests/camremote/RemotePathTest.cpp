// Remote slots of the camera library through its CCD_ exports, against camera servers of the
// test's making: identification, one slot per server, measurements and every way they can fail.
#include "CamlinkFixture.h"
#include "FakeServer.h"
#include "NameGate.h"
#include "NameLookupsSeam.h"
#include "RemoteCameras.h"
#include "Scaling.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

using namespace camremote;
using namespace camremote::test;
using namespace std::chrono_literals;

namespace {

// How a CameraLikeServer departs from a camera's answers.
struct Behaviour {
    // Short: half the samples; Long: a byte past them; Extra: a byte past the start's answer;
    // Refused: the start answers False.
    enum class Data { Whole, Short, Long, Extra, Drop, Busy, Refused } data = Data::Whole;
    int running = 0;          // GetMeasureData answers "running" this many times before the samples
    std::vector<Op> silent;   // calls that get no answer at all
    std::vector<Op> dropped;  // calls whose connection ends instead of an answer
    std::vector<Op> tampered; // calls whose answers are altered after they were tagged
    std::vector<Op> trickle;  // calls whose answers come `piece` bytes at a time, each after `pause`
    std::vector<Op> held;     // calls answered only once the test lets their answers go
    size_t piece = 1;
    std::chrono::milliseconds pause{0};
    int32_t scale = 7;         // sample k is scale x k
};

Behaviour answering(Behaviour::Data data)
{
    Behaviour b;
    b.data = data;
    return b;
}

Behaviour runningAtFirst()
{
    Behaviour b;
    b.running = 1;
    return b;
}

Behaviour silentAt(Op op)
{
    Behaviour b;
    b.silent = {op};
    return b;
}

Behaviour droppedAt(Op op)
{
    Behaviour b;
    b.dropped = {op};
    return b;
}

Behaviour tamperedAt(Op op)
{
    Behaviour b;
    b.tampered = {op};
    return b;
}

Behaviour heldAt(Op op, int32_t scale)
{
    Behaviour b;
    b.held = {op};
    b.scale = scale;
    return b;
}

Behaviour trickling(std::vector<Op> ops, size_t piece, std::chrono::milliseconds pause)
{
    Behaviour b;
    b.trickle = std::move(ops);
    b.piece = piece;
    b.pause = pause;
    return b;
}

bool among(Op op, const std::vector<Op>& ops)
{
    return std::find(ops.begin(), ops.end(), op) != ops.end();
}

// A server that answers as a camera would, unless told otherwise.
struct CameraLikeServer {
    std::string id;
    int32_t samples = 3648;
    std::mutex lock;
    std::condition_variable asked;
    Behaviour behaviour;
    std::vector<std::string> requests;  // "op index"
    std::optional<ParamArray> lastParams;
    bool answersGo = false;
    std::unique_ptr<FakeCameraServer> server;

    explicit CameraLikeServer(std::string cameraId, Behaviour b = {}) : id(std::move(cameraId)), behaviour(std::move(b))
    {
        server = std::make_unique<FakeCameraServer>([this](Op op, WireReader& r) { return answer(op, r); });
    }
    ~CameraLikeServer()
    {
        letAnswersGo();
        server.reset();
    }
    // The answers to held calls go, those waiting and those to come.
    void letAnswersGo()
    {
        std::lock_guard g(lock);
        answersGo = true;
        asked.notify_all();
    }
    std::string address() const { return server->address(); }
    std::vector<std::string> seen()
    {
        std::lock_guard g(lock);
        return requests;
    }
    void behave(Behaviour b)
    {
        std::lock_guard g(lock);
        behaviour = std::move(b);
    }
    // Until the server has been asked `request` ("op index"); false after a minute.
    bool waitFor(const std::string& request)
    {
        std::unique_lock g(lock);
        return asked.wait_for(g, 60s, [&] { return std::count(requests.begin(), requests.end(), request) > 0; });
    }

    FakeReply answer(Op op, WireReader& r)
    {
        int32_t index = r.i32();
        Behaviour b;
        bool running = false;
        {
            std::lock_guard g(lock);
            requests.push_back(std::to_string(static_cast<int>(op)) + " " + std::to_string(index));
            asked.notify_all();
            if (op == Op::GetMeasureData && behaviour.running > 0) {
                --behaviour.running;
                running = true;
            }
            b = behaviour;
        }
        if (among(op, b.held)) {
            std::unique_lock g(lock);
            asked.wait_for(g, 60s, [&] { return answersGo; });
        }
        if (among(op, b.silent)) return {FakeReply::Kind::Silent, {}};
        if (among(op, b.dropped)) return {FakeReply::Kind::Drop, {}};
        FakeReply reply = reply_(op, index, r, b.data, running, b.scale);
        if (among(op, b.tampered)) reply.kind = FakeReply::Kind::Tampered;
        return among(op, b.trickle) ? trickled(reply, b.piece, b.pause) : reply;
    }

    FakeReply reply_(Op op, int32_t index, WireReader& r, Behaviour::Data data, bool running, int32_t scale)
    {
        using Data = Behaviour::Data;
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
            w.i32(data == Data::Refused ? 0 : 1);
            if (data == Data::Extra) w.u8(0);
            break;
        }
        case Op::GetMeasureData: {
            if (data == Data::Drop) return {FakeReply::Kind::Drop, {}};
            if (running) {
                w.i32(kStateRunning);
                w.i32(1);
                w.u32(0);
                break;
            }
            const int32_t n = data == Data::Short ? samples / 2 : samples;
            w.i32(3);
            w.i32(1);
            w.u32(static_cast<uint32_t>(n));
            for (int32_t k = 0; k < n; ++k) w.i32(scale * k);
            if (data == Data::Long) w.u8(0);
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
        previous = camlink::SetRemotePath(std::make_unique<RemoteCameras>(options()));
    }
    // Time-outs that only a fault reaches: what goes through may take what a loaded machine
    // needs. The tests of bounds give their own.
    RemoteOptions options() const
    {
        RemoteOptions o;
        o.client.connectTimeout = 20s;
        o.client.callTimeout = 20s;
        o.measureMargin = 20s;
        o.pollPause = 1ms;
        o.keyFile = folder + "/no.key";
        return o;
    }
    void use(const RemoteOptions& o) { camlink::SetRemotePath(std::make_unique<RemoteCameras>(o)); }
    // The remote camera of `server` in slot 0, alone.
    void identify(const CameraLikeServer& server, int32_t expected = 1)
    {
        emulate({});
        ASSERT_TRUE(CCDDCOM_SetDCOMRemoteName(0, server.address().c_str()));
        int32_t count = -1;
        CCD_Init(nullptr, nullptr, &count);
        ASSERT_EQ(count, expected);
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

// Whether `text` is `pattern`, where each "#" stands for a number (digits and points).
bool matches(std::string_view text, std::string_view pattern)
{
    const size_t hash = pattern.find('#');
    if (hash == std::string_view::npos) return text == pattern;
    if (text.substr(0, hash) != pattern.substr(0, hash)) return false;
    size_t end = hash;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
    return end > hash && matches(text.substr(end), pattern.substr(hash + 1));
}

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

// Whether a slot is remote is read under the library lock, under which a search for cameras
// rewrites the slots: a release of a slot's samples that waited for the lock while a search made
// the slot remote, or local, answers for the slot as the search left it.
TEST_F(RemotePath, AReleaseOfTheSamplesThatWaitedForASearchAnswersForTheSlotAsTheSearchLeftIt)
{
    CameraLikeServer server(kRemoteId);
    const auto search = [&](bool remote) {
        emulate(remote ? std::vector<camlink::EmulatedDevice>{} : std::vector{Camera(1, 2, "00100")});
        ASSERT_TRUE(CCDDCOM_SetDCOMRemoteName(0, remote ? server.address().c_str() : "LOCALHOST"));
        int32_t count = 0;
        ASSERT_TRUE(CCD_Init(nullptr, nullptr, &count));
        ASSERT_EQ(count, 1);
        CCDBool isRemote = 9;
        ASSERT_TRUE(CCD_IsRemote(0, &isRemote));
        ASSERT_EQ(isRemote, remote ? 1 : 0);
    };
    const struct {
        const char* name;
        bool remoteBefore;
        int released;  // as the slot is after the search: a remote slot keeps no samples of this kind
    } cases[] = {{"made remote", false, 0}, {"made local", true, 1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        search(k.remoteBefore);
        camlink::LibraryLock& lock = camlink::Lib().CameraLock;
        std::unique_lock hold(lock);
        const uint64_t contentions = lock.Contentions();
        std::atomic<int> released{-1};
        std::thread host([&] { released = CCD_ReleaseData(0); });
        // The release waits for the lock now, or has answered without it.
        const bool waits = waiting::Until([&] { return released >= 0 || lock.Contentions() != contentions; });
        if (waits) search(!k.remoteBefore);  // the lock is re-entrant
        hold.unlock();
        host.join();
        ASSERT_TRUE(waits);
        EXPECT_EQ(released, k.released);
    }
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

// The search fills the slots in order and asks a server for the slot it is about to fill: a
// server named for a slot that no camera before it leads to is not asked, and the host is told why.
TEST_F(RemotePath, AServerNamedForASlotIsAskedOnlyOnceTheSlotsBeforeItHoldCameras)
{
    const std::string rule =
        ": the slots are filled in order, and the server named for a slot is asked once every slot before it holds a camera";
    const struct {
        const char* name;
        std::vector<camlink::EmulatedDevice> local;
        int first, last;  // the slots named for the first server and the last
        int32_t count;
        bool lastAsked;
        std::string message;  // "@" for the last server
    } cases[] = {
        {"slot 1 alone", {}, -1, 1, 0, false,
         "Remote camera @: not asked, since it is named for slot 1 and no camera was found for slot 0" + rule},
        {"slot 2 after slot 0", {}, 0, 2, 1, false,
         "Remote camera @: not asked, since it is named for slot 2 and no camera was found for slot 1" + rule},
        {"slot 1 after a camera of this computer", {Camera(1, 2, "00100")}, -1, 1, 2, true, ""},
        {"slot 1 after slot 0", {}, 0, 1, 2, true, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        CameraLikeServer first("TVCCAM-12-CLK00500-001-02-00001"), last("TVCCAM-12-CLK00500-001-02-00002");
        emulate(k.local);
        for (int s = 0; s < 12; ++s) ASSERT_TRUE(CCDDCOM_SetDCOMRemoteName(s, "LOCALHOST"));
        if (k.first >= 0) {
            ASSERT_TRUE(CCDDCOM_SetDCOMRemoteName(k.first, first.address().c_str()));
        }
        ASSERT_TRUE(CCDDCOM_SetDCOMRemoteName(k.last, last.address().c_str()));
        int32_t count = -1;
        EXPECT_EQ(CCD_Init(nullptr, nullptr, &count), k.count > 0 ? 1 : 0);
        EXPECT_EQ(count, k.count);
        EXPECT_EQ(last.server->connections() > 0, k.lastAsked);
        std::string message = k.message;
        if (!message.empty()) message.replace(message.find('@'), 1, last.address());
        EXPECT_EQ(LastMessage(), message);
    }
}

// The key file that CAMLINK_REMOTE_KEY_FILE names is the user's word that this computer holds a key:
// when it cannot be read, not being there included, the connection fails and the file is named
// with the reason, rather than the computer taken for one without a key. Only camremote.key
// beside the program may be absent, on a computer that holds no key.
TEST_F(RemotePath, AKeyFileTheUserNamedMustBeReadOnlyTheDefaultOneMayBeAbsent)
{
    RemoteOptions o = options();
    o.keyFile.clear();  // looked for as the library looks for it
    use(o);
    struct Unset {
        ~Unset() { ::unsetenv("CAMLINK_REMOTE_KEY_FILE"); }
    } unset;
    const std::string named = folder + "/named.key", byDefault = folder + "/camremote.key";
    const std::string missing = std::strerror(ENOENT), aFolder = std::strerror(EISDIR);
    enum class Made { Nothing, Empty, Folder };
    const struct {
        const char* name;
        bool viaVariable;
        Made made;
        std::string told;  // after "Remote camera <address>: ", "@" for the file; none when the camera is found
    } cases[] = {
        {"named, not there", true, Made::Nothing, "cannot read the key file @: " + missing},
        {"named, empty", true, Made::Empty, "the key file @ is empty"},
        {"named, a folder", true, Made::Folder, "cannot read the key file @: " + aFolder},
        {"the default, not there", false, Made::Nothing, ""},
        {"the default, empty", false, Made::Empty, "the key file @ is empty"},
        {"the default, a folder", false, Made::Folder, "cannot read the key file @: " + aFolder},
    };
    CameraLikeServer server(kRemoteId);  // asks for no key: a client without one is admitted
    emulate({});
    ASSERT_TRUE(CCDDCOM_SetDCOMRemoteName(0, server.address().c_str()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& path = c.viaVariable ? named : byDefault;
        std::filesystem::remove_all(named);
        std::filesystem::remove_all(byDefault);
        if (c.made == Made::Empty) {
            std::ofstream{path};
            ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        }
        if (c.made == Made::Folder) {
            ASSERT_TRUE(std::filesystem::create_directory(path));
        }
        ASSERT_EQ(c.viaVariable ? ::setenv("CAMLINK_REMOTE_KEY_FILE", named.c_str(), 1)
                                : ::unsetenv("CAMLINK_REMOTE_KEY_FILE"),
                  0);
        int32_t count = -1;
        EXPECT_EQ(CCD_Init(nullptr, nullptr, &count), c.told.empty() ? 1 : 0);
        EXPECT_EQ(count, c.told.empty() ? 1 : 0);
        std::string told = c.told;
        if (!told.empty()) told = "Remote camera " + server.address() + ": " + told.replace(told.find('@'), 1, path);
        EXPECT_EQ(LastMessage(), told);
    }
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
    // The measurement may take a second's readout and 300 ms, and its 14.6 KB of samples their
    // time at the floor rate: then it is given up, whatever each call's own time-out leaves. The
    // samples trickled 64 bytes every 50 ms would take 11 s.
    RemoteOptions o = options();
    o.measureMargin = 300ms;
    use(o);
    using Data = Behaviour::Data;
    const struct {
        const char* name;
        Behaviour behaviour;
    } cases[] = {{"short array", answering(Data::Short)},
                 {"dropped connection", answering(Data::Drop)},
                 {"stays busy", answering(Data::Busy)},
                 {"samples trickled", trickling({Op::GetMeasureData}, 64, 50ms)}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        CameraLikeServer server(kRemoteId, k.behaviour);
        identify(server);
        std::vector<int32_t> buffer(3648, -5);
        ASSERT_TRUE(CCD_InitMeasuringData(0, buffer.data()));
        EXPECT_FALSE(CCD_StartWaitMeasuring(0));
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), -5), 3648);
        int32_t state = 0;
        ASSERT_TRUE(CCD_GetMeasureStatus(0, &state));
        EXPECT_EQ(state, CCD_STATE_READY);
        EXPECT_FALSE(CCD_GetData(0, buffer.data()));
    }
}

// A host shows what the library says when a remote call failed: the server as the host named it,
// which call, and what became of it.
TEST_F(RemotePath, EveryFailedRemoteCallLeavesAMessageNamingItsServerAndWhatHappened)
{
    using Data = Behaviour::Data;
    enum class Call { Init, Measure, Reset };
    // A call never answered ends at the call time-out: short for a search, which is the first call;
    // for a later call long enough that the identification before it, which shares the time-out,
    // gets through on a loaded machine.
    const auto shortSearch = [](RemoteOptions& o) { o.client.callTimeout = 300ms; };
    const auto shortCalls = [](RemoteOptions& o) { o.client.callTimeout = 5s; };
    // The camera's time ends long before the samples' time at 1 byte/s: the calls that find the
    // camera busy end well before the measurement's bound.
    const auto shortCamera = [](RemoteOptions& o) {
        o.measureMargin = 300ms;
        o.client.floorRate = 1;
    };
    const std::string altered = "an answer failed its check: it was altered, replayed or reordered on the way";
    const struct {
        const char* name;
        Call call;
        Behaviour behaviour;
        std::function<void(RemoteOptions&)> options;
        std::string expected;  // the whole message, "@" for the server's name and "#" for a number
    } cases[] = {
        {"ended after the proof", Call::Init, droppedAt(Op::Init), {},
         "@: the search for its cameras failed: the server ended the connection"},
        {"search never answered", Call::Init, silentAt(Op::Init), shortSearch,
         "@: the search for its cameras failed: no answer came within the # s left to the identification"},
        {"identification altered", Call::Init, tamperedAt(Op::GetID), {},
         "@: the identification of its camera 0 failed: " + altered},
        {"ended at the start", Call::Measure, droppedAt(Op::StartWaitMeasuring), {},
         "@: the start of the measurement failed: the server ended the connection"},
        {"start never answered", Call::Measure, silentAt(Op::StartWaitMeasuring), shortCalls,
         "@: the start of the measurement failed: no answer came within # s"},
        {"start answered out of form", Call::Measure, answering(Data::Extra), {},
         "@: the start of the measurement failed: an answer out of form came"},
        {"start refused", Call::Measure, answering(Data::Refused), {},
         "@: the server's camera 0 did not start the measurement"},
        {"camera stays busy", Call::Measure, answering(Data::Busy), shortCamera,
         "@: the server's camera 0 was still busy when the measurement's # s were up"},
        {"samples altered", Call::Measure, tamperedAt(Op::GetMeasureData), {},
         "@: the collection of the samples failed: " + altered},
        {"ended instead of the samples", Call::Measure, answering(Data::Drop), {},
         "@: the collection of the samples failed: the server ended the connection"},
        {"a byte past the samples", Call::Measure, answering(Data::Long), {},
         "@: the collection of the samples failed: an answer of " + std::to_string(4 + 14 + 4 * 3648 + 1 + 32) +
             " bytes came, longer than any to this request"},
        {"half the samples", Call::Measure, answering(Data::Short), {}, "@: the server sent 1824 samples where 3648 were asked for"},
        {"reset never answered", Call::Reset, silentAt(Op::Reset), shortCalls,
         "@: the reset of its camera 0 failed: no answer came within # s"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        RemoteOptions o = options();
        if (k.options) k.options(o);
        use(o);
        CameraLikeServer server(kRemoteId, k.behaviour);
        identify(server, k.call == Call::Init ? 0 : 1);
        if (k.call != Call::Init) {
            ASSERT_EQ(LastMessage(), "");
            std::vector<int32_t> buffer(3648);
            ASSERT_TRUE(CCD_InitMeasuringData(0, buffer.data()));
            EXPECT_EQ(k.call == Call::Measure ? CCD_StartWaitMeasuring(0) : CCD_CameraReset(0), 0);
        }
        std::string pattern = "Remote camera " + k.expected;
        pattern.replace(pattern.find('@'), 1, server.address());
        EXPECT_TRUE(matches(LastMessage(), pattern)) << LastMessage() << "\nexpected: " << pattern;
    }
}

// The samples a slot kept for CCD_GetData are given back by a reset of its camera and by a search
// for cameras, as a local camera's frame is.
TEST_F(RemotePath, AResetOrASearchForCamerasGivesBackTheSamplesASlotKept)
{
    const struct {
        const char* name;
        std::function<void()> act;
    } cases[] = {{"reset", [] { EXPECT_TRUE(CCD_CameraReset(0)); }},
                 {"search", [] {
                      int32_t count = 0;
                      EXPECT_TRUE(CCD_Init(nullptr, nullptr, &count));
                      EXPECT_EQ(count, 1);
                  }}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        CameraLikeServer server(kRemoteId);
        identify(server);
        ASSERT_TRUE(CCD_InitMeasuring(0));
        ASSERT_TRUE(CCD_StartWaitMeasuring(0));
        k.act();
        std::vector<int32_t> data(3648, -5);
        EXPECT_FALSE(CCD_GetData(0, data.data()));
        EXPECT_EQ(std::count(data.begin(), data.end(), -5), 3648);
    }
}

// After a search sorts the slots anew, a slot holds another camera: what it kept of the camera it
// held before is not that camera's.
TEST_F(RemotePath, NoSlotHandsOutAnotherCamerasSamplesAfterTheCamerasAreSortedAnew)
{
    Behaviour of5;
    of5.scale = 5;
    CameraLikeServer first("TVCCAM-12-CLK00500-001-02-00005", of5);
    CameraLikeServer second("TVCCAM-12-CLK00500-001-02-00001");  // sorts first
    identify(first);
    ASSERT_TRUE(CCD_InitMeasuring(0));
    ASSERT_TRUE(CCD_StartWaitMeasuring(0));  // kept in slot 0 for CCD_GetData

    ASSERT_TRUE(CCDDCOM_SetDCOMRemoteName(0, first.address().c_str()));
    ASSERT_TRUE(CCDDCOM_SetDCOMRemoteName(1, second.address().c_str()));
    int32_t count = 0;
    ASSERT_TRUE(CCD_Init(nullptr, nullptr, &count));
    ASSERT_EQ(count, 2);
    ASSERT_EQ(slotId(0).substr(26), "00001");
    ASSERT_EQ(slotId(1).substr(26), "00005");
    std::vector<int32_t> data(3648, -1);
    for (int32_t slot : {0, 1}) EXPECT_FALSE(CCD_GetData(slot, data.data())) << slot;
    EXPECT_EQ(std::count(data.begin(), data.end(), -1), 3648);

    // Each slot measures its camera of now.
    for (int32_t slot : {0, 1}) {
        ASSERT_TRUE(CCD_InitMeasuring(slot));
        ASSERT_TRUE(CCD_StartWaitMeasuring(slot));
        ASSERT_TRUE(CCD_GetData(slot, data.data()));
        EXPECT_EQ(data[1], slot == 0 ? 7 : 5) << slot;
    }
}

// A search for cameras while a measurement waits on its server ends the measurement at once, and
// the samples of the camera the slot held before go nowhere.
TEST_F(RemotePath, ASearchForCamerasEndsAMeasurementUnderWay)
{
    RemoteOptions o = options();
    o.client.callTimeout = 3600s;
    o.measureMargin = 3600s;
    use(o);
    CameraLikeServer server(kRemoteId, silentAt(Op::GetMeasureData));
    identify(server);
    std::vector<int32_t> buffer(3648, -5);
    ASSERT_TRUE(CCD_InitMeasuringData(0, buffer.data()));
    auto measuring = std::async(std::launch::async, [] { return CCD_StartWaitMeasuring(0); });
    ASSERT_TRUE(server.waitFor(req(Op::GetMeasureData, 0)));
    int32_t count = 0;
    EXPECT_TRUE(CCD_Init(nullptr, nullptr, &count));
    EXPECT_EQ(count, 1);
    if (measuring.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "the measurement still waits on its server";
        server.server.reset();  // which ends the call, so that the test can end
    }
    EXPECT_EQ(measuring.get(), 0);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), -5), 3648);
    EXPECT_FALSE(CCD_GetData(0, buffer.data()));
}

// Samples that come after a reset of the camera or a search for cameras are nobody's: not the
// caller's who registered a buffer after the search, and not for CCD_GetData. A reset or a search
// ends a measurement's waiting call at once through the slot's wake-up, so that samples come after
// them only when their answer was whole just before; the wake-ups here have no descriptor (made
// while the process had none left), so the measurement goes on through the reset or the search,
// and its samples come when the test lets them.
TEST_F(RemotePath, SamplesThatComeAfterAResetOrASearchForCamerasGoNowhere)
{
    enum class Then { Reset, Search };
    // How the slot is prepared after the reset or the search, before the samples come: not at all
    // (the buffer of the measurement stays registered after a reset), with a buffer, or to keep
    // the samples for CCD_GetData.
    enum class Prepared { AsItWas, WithABuffer, ToKeep };
    const std::string reset = "the measurement was ended by a reset of the camera";
    const std::string search = "the measurement was ended as the library looked for its cameras anew";
    const struct {
        const char* name;
        Then then;
        Prepared prepared;
        std::string message;  // after the server's name
    } cases[] = {
        {"reset", Then::Reset, Prepared::AsItWas, reset},
        {"reset, then kept", Then::Reset, Prepared::ToKeep, reset},
        {"search, then a buffer", Then::Search, Prepared::WithABuffer, search},
        {"search, then kept", Then::Search, Prepared::ToKeep, search},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        {
            rlimit was{};
            ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
            const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ASSERT_GE(lowestFree, 0);
            ::close(lowestFree);
            rlimit none = was;
            none.rlim_cur = static_cast<rlim_t>(lowestFree);
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
            auto path = std::make_unique<RemoteCameras>(options());
            const WakeUp probe;
            ::setrlimit(RLIMIT_NOFILE, &was);
            ASSERT_LT(probe.fd(), 0);
            camlink::SetRemotePath(std::move(path));
        }
        CameraLikeServer server("TVCCAM-12-CLK00500-001-02-00005", heldAt(Op::GetMeasureData, 5));
        CameraLikeServer other("TVCCAM-12-CLK00500-001-02-00001");  // the slot's camera after the search
        identify(server);
        std::vector<int32_t> buffer(3648, -5), after(3648, -5);
        ASSERT_TRUE(CCD_InitMeasuringData(0, buffer.data()));
        auto measuring = std::async(std::launch::async, [] { return CCD_StartWaitMeasuring(0); });
        ASSERT_TRUE(server.waitFor(req(Op::GetMeasureData, 0)));
        if (k.then == Then::Reset) {
            EXPECT_EQ(CCD_CameraReset(0), 1);
        } else {
            ASSERT_TRUE(CCDDCOM_SetDCOMRemoteName(0, other.address().c_str()));
            int32_t count = 0;
            EXPECT_TRUE(CCD_Init(nullptr, nullptr, &count));
            EXPECT_EQ(count, 1);
            EXPECT_EQ(slotId(0).substr(26), "00001");
        }
        if (k.prepared == Prepared::WithABuffer) {
            ASSERT_TRUE(CCD_InitMeasuringData(0, after.data()));
        }
        if (k.prepared == Prepared::ToKeep) {
            ASSERT_TRUE(CCD_InitMeasuring(0));
        }
        server.letAnswersGo();
        ASSERT_EQ(measuring.wait_for(60s), std::future_status::ready);
        EXPECT_EQ(measuring.get(), 0);
        EXPECT_EQ(LastMessage(), "Remote camera " + server.address() + ": " + k.message);
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), -5), 3648);
        EXPECT_FALSE(CCD_GetData(0, after.data()));
        EXPECT_EQ(std::count(after.begin(), after.end(), -5), 3648);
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

// A large measurement's samples are not copied on their way: into the caller's buffer they go
// straight from the answer, the one allocation of their size, which grows to its length with a
// last step that copies no more than half of it beside it. Kept for CCD_GetData, the samples are
// in the answer and in the frame the library keeps, no more. The answer is, as the largest are,
// just over a power of two long.
TEST_F(RemotePath, ALargeMeasurementsSamplesAreNotCopiedOnTheirWay)
{
    CameraLikeServer server("TVCCAM-12-CLK00500-018-02-00412");  // 16384 pixels
    identify(server);
    CCDExtendParameters record{};
    ASSERT_TRUE(CCD_GetExtendParameters(0, &record));
    ASSERT_EQ(record.Pixels, 16384);
    record.Scans = 64;
    ASSERT_TRUE(CCD_SetExtendParameters(0, &record));
    ASSERT_TRUE(CCD_GetExtendParameters(0, &record));
    ASSERT_EQ(record.Scans, 64);
    const size_t n = 16384 * 64;
    {
        std::lock_guard g(server.lock);
        server.samples = static_cast<int32_t>(n);
    }
    const size_t samplesBytes = n * sizeof(int32_t);
    const auto expectSamples = [&](const std::vector<int32_t>& got) {
        ASSERT_EQ(got.size(), n);
        for (size_t k = 0; k < n; k += 4099) ASSERT_EQ(got[k], static_cast<int32_t>(7 * k)) << k;
        EXPECT_EQ(got[n - 1], static_cast<int32_t>(7 * (n - 1)));
    };

    std::vector<int32_t> buffer(n, -5);
    ASSERT_TRUE(CCD_InitMeasuringData(0, buffer.data()));
    const scaling::HeapUse intoBuffer = scaling::HeapUseOf([] { ASSERT_TRUE(CCD_StartWaitMeasuring(0)); }, samplesBytes);
    EXPECT_EQ(intoBuffer.large, 1);
    EXPECT_LT(intoBuffer.peak, static_cast<long long>(samplesBytes * 7 / 4));
    expectSamples(buffer);

    ASSERT_TRUE(CCD_InitMeasuring(0));
    const scaling::HeapUse kept = scaling::HeapUseOf([] { ASSERT_TRUE(CCD_StartWaitMeasuring(0)); }, samplesBytes);
    EXPECT_EQ(kept.large, 2);
    std::vector<int32_t> data(n);
    ASSERT_TRUE(CCD_GetData(0, data.data()));
    expectSamples(data);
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

TEST_F(RemotePath, IdentificationEndsWithinOneCallTimeOutHoweverItsAnswersCome)
{
    // A call time-out of 1 s for the three calls together: the identification a byte every 50 ms
    // (77 bytes), or each of the three answers after 400 ms.
    RemoteOptions o = options();
    o.client.callTimeout = 1s;
    use(o);
    const struct {
        const char* name;
        Behaviour behaviour;
    } cases[] = {{"identification trickled", trickling({Op::GetID}, 1, 50ms)},
                 {"every answer late", trickling({Op::Init, Op::HitTest, Op::GetID}, size_t{1} << 20, 400ms)}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        CameraLikeServer server(kRemoteId, k.behaviour);
        identify(server, 0);
    }
}

TEST_F(RemotePath, ResetFromAnotherThreadEndsAMeasurementWhoseServerStallsTheHandshake)
{
    // The measurement's own connection hears nothing after the greeting, and its time to connect
    // is an hour: only the reset can end it.
    RemoteOptions o = options();
    o.client.connectTimeout = 3600s;
    use(o);
    CameraLikeServer server(kRemoteId);
    identify(server);
    const int before = server.server->connections();
    server.server->stallHandshakes();
    auto measuring = std::async(std::launch::async, [] { return CCD_StartWaitMeasuring(0); });
    const auto deadline = Clock::now() + 60s;
    while (server.server->connections() == before) {
        ASSERT_LT(Clock::now(), deadline) << "the measurement never reached its server";
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(CCD_CameraReset(0), 1);
    if (measuring.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "the measurement still waits on its server's handshake";
        server.server.reset();  // which ends the call, so that the test can end
    }
    EXPECT_EQ(measuring.get(), 0);
    EXPECT_EQ(LastMessage(), "Remote camera " + server.address() + ": the measurement was ended by a reset of the camera");
}

// A name server that does not answer holds a measurement no longer than the reset that ends it,
// and measuring and resetting again and again looks the name up once.
TEST_F(RemotePath, ResetFromAnotherThreadEndsAMeasurementWhileItsServersNameIsLookedUp)
{
    RemoteOptions o = options();
    o.client.connectTimeout = 3600s;
    use(o);
    auto gate = std::make_shared<NameGate>();
    gate->Open();
    NameLookupsSeam::Use(SharedNameLookups(), gate->Lookup());
    struct Restore {
        ~Restore() { NameLookupsSeam::Use(SharedNameLookups(), {}); }
    } restore;
    CameraLikeServer server(kRemoteId);
    const std::string name = "camera.test" + server.address().substr(server.address().rfind(':'));
    emulate({});
    ASSERT_TRUE(CCDDCOM_SetDCOMRemoteName(0, name.c_str()));
    int32_t count = 0;
    ASSERT_TRUE(CCD_Init(nullptr, nullptr, &count)) << LastMessage();
    ASSERT_EQ(count, 1);
    const uint64_t started = NameLookupsSeam::Started(SharedNameLookups());

    gate->Close();
    const int begun = gate->Begun();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto measuring = std::async(std::launch::async, [] { return CCD_StartWaitMeasuring(0); });
        if (round == 0) {
            ASSERT_TRUE(gate->WaitBegun(begun + 1));
        }
        // The measurement is under way once it says so; it may not have reached the lookup yet.
        ASSERT_TRUE(waiting::Until([] {
            int32_t state = 0;
            return CCD_GetMeasureStatus(0, &state) && state == CCD_STATE_RUNNING;
        }));
        EXPECT_EQ(CCD_CameraReset(0), 1);
        if (measuring.wait_for(waiting::kDeadline) != std::future_status::ready) {
            gate->Open();  // which ends the lookup, so that the test can end
            FAIL() << "the measurement still waits for the lookup of its server's name";
        }
        EXPECT_EQ(measuring.get(), 0);
        EXPECT_EQ(LastMessage(), "Remote camera " + name + ": the measurement was ended by a reset of the camera");
    }
    EXPECT_EQ(NameLookupsSeam::Started(SharedNameLookups()), started + 1);
    EXPECT_EQ(gate->Begun(), begun + 1);

    gate->Open();
    ASSERT_TRUE(CCD_StartWaitMeasuring(0)) << LastMessage();
}

TEST_F(RemotePath, ResetFromAnotherThreadEndsAWaitingMeasurementAtOnce)
{
    // The server never answers, and the call's own bounds are an hour: only the reset can end it.
    RemoteOptions o = options();
    o.client.callTimeout = 3600s;
    o.measureMargin = 3600s;
    use(o);
    const std::string reset = "the measurement was ended by a reset of the camera";
    const std::string lettingGo = "the measurement was ended as the library let go of its camera servers";
    const struct {
        const char* name;
        Op silent;
        std::function<CCDBool()> stop;
        std::string message;  // after the server's name
    } cases[] = {{"reset at the start", Op::StartWaitMeasuring, [] { return CCD_CameraReset(0); }, reset},
                 {"reset waiting for the samples", Op::GetMeasureData, [] { return CCD_CameraReset(0); }, reset},
                 {"servers let go at the start", Op::StartWaitMeasuring, [] { return CCDDCOM_DisconectDCOM(0); }, lettingGo},
                 {"servers let go waiting for the samples", Op::GetMeasureData, [] { return CCDDCOM_DisconectDCOM(0); },
                  lettingGo}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        CameraLikeServer server(kRemoteId, silentAt(k.silent));
        identify(server);
        std::vector<int32_t> buffer(3648, -5);
        ASSERT_TRUE(CCD_InitMeasuringData(0, buffer.data()));
        auto measuring = std::async(std::launch::async, [] { return CCD_StartWaitMeasuring(0); });
        ASSERT_TRUE(server.waitFor(req(k.silent, 0)));
        EXPECT_EQ(k.stop(), 1);
        if (measuring.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "the measurement still waits on its server";
            server.server.reset();  // which ends the call, so that the test can end
        }
        EXPECT_EQ(measuring.get(), 0);
        EXPECT_EQ(LastMessage(), "Remote camera " + server.address() + ": " + k.message);
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), -5), 3648);
        int32_t state = 0;
        ASSERT_TRUE(CCD_GetMeasureStatus(0, &state));
        EXPECT_EQ(state, CCD_STATE_READY);
        if (!server.server) continue;
        // It ended that measurement only: the next one measures.
        server.behave({});
        ASSERT_TRUE(CCD_StartWaitMeasuring(0));
        EXPECT_EQ(buffer[1], 7);
    }
}

TEST_F(RemotePath, AnyPrescanWaitTheRecordHoldsGivesTheMeasurementItsTime)
{
    // A camera with the pre-scan wait; the server's camera is still running at the first look.
    const std::string id = "TVCCAM-12-CLK00500-001-01-00412";
    for (float wait : {-1e6f, -1e15f, -1e30f, 1e30f}) {
        SCOPED_TRACE(wait);
        CameraLikeServer server(id, runningAtFirst());
        identify(server);
        ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_PRESCAN_WAIT, wait));
        ASSERT_TRUE(CCD_InitMeasuring(0));
        EXPECT_TRUE(CCD_StartWaitMeasuring(0));
        std::vector<int32_t> data(3648);
        EXPECT_TRUE(CCD_GetData(0, data.data()));
        EXPECT_EQ(data[3647], 7 * 3647);
    }
}

TEST(RemoteMeasurementLimit, EveryRecordGivesItsWaitExposureAndScansUpToAnHour)
{
    constexpr float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float prescan, exposure;
        int32_t scans;
        int64_t ms;
    } cases[] = {
        {0, 20, 1, 1020},  // one scan: its exposure and a second's readout
        {2, 50, 3, 9150},  // 3 x (2 s + 50 ms + 1 s)
        {-1e6f, 20, 1, 1020},  // a wait below zero, or no number, is none
        {-1e15f, 20, 1, 1020},
        {-1e30f, 20, 1, 1020},
        {-inf, 20, 1, 1020},
        {nan, 20, 1, 1020},
        {0, -5, 1, 1000},  // and so is such an exposure
        {0, nan, 1, 1000},
        {1e6f, 20, 1, 3600000},  // beyond the hour: the hour
        {1e30f, 20, 1, 3600000},
        {inf, 20, 1, 3600000},
        {0, 3.4e38f, 1, 3600000},
        {1e30f, 3.4e38f, std::numeric_limits<int32_t>::max(), 3600000},
    };
    for (const auto& k : cases) {
        CCDExtendParameters r{};
        r.PrescanWait = k.prescan;
        r.Exposure = k.exposure;
        r.Scans = k.scans;
        for (std::chrono::milliseconds margin : {0ms, 10000ms})
            EXPECT_EQ(MeasurementLimit(r, margin).count(), k.ms + margin.count())
                << k.prescan << " " << k.exposure << " " << k.scans << " " << margin.count();
        // A margin as long as the clock can count leaves no room for an overflow.
        EXPECT_EQ(MeasurementLimit(r, std::chrono::milliseconds::max()), std::chrono::milliseconds::max());
        EXPECT_EQ(MeasurementLimit(r, -5ms).count(), k.ms);
    }
}
