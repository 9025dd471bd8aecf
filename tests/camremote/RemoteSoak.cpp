// Figures of the camera server under attack and under load: the camserver program with an
// emulated camera, the library's own client through its C interface, and clients of our own. Not
// a test (ctest never runs it): long runs whose figures a change to the remote path is judged by.
//
//   camremote_soak replay CAMSERVER [TRIES]
//       First messages recorded from the library's connections, harvested by a wrong listener the
//       library was pointed at, and made with the key (70 000 of them), replayed round-robin by 16
//       threads from 16 addresses as fast as they go, each thread holding up to 300 at once;
//       meanwhile the library's CCD_Init is tried TRIES times (10), and again after the server
//       was restarted on the same port.
//   camremote_soak hammer CAMSERVER [SECONDS]
//       Eight processes measuring with the library and searching for its cameras (CCD_Init), one
//       of them killed in the middle of whatever it does every 300 ms and started again, for
//       SECONDS (60). The server's log tells whether a client was ever told that every place was
//       taken, and how much it wrote.
//   camremote_soak crowd [TRIES]
//       A key holder behind a proxy 100 ms away, through a crowd of connections that never send a
//       byte or replay a first message, against a server in this process whose bounds are far
//       below the crowd: TRIES (10) connections of the library's client each.
//   camremote_soak timedreplay CAMSERVER [SECONDS]
//       A key holder 0.6 to 1.8 s away (the library's CCD_Init through a delay that varies from
//       piece to piece), while silent connections from 1000 addresses keep every place for
//       connections not admitted yet taken, and someone who harvested first messages with a wrong
//       listener sends one the server has not had 1.05 s after each first message of the key
//       holder reaches the server, as its confirmation may still be on its way. For SECONDS (120):
//       how many of the CCD_Init calls found the camera, and how many of the key holder's
//       connections were let go after their proof checked, by the server's log and by what the
//       server sent on them.
//   camremote_soak endings CAMSERVER [COUNT]
//       One key holder makes COUNT (3000) admitted connections that the server ends, in turn for a
//       frame with a wrong tag, a request out of form and half a request followed by the end of its
//       side, as fast as they go: by how much the server's log grew over them.
//   camremote_soak leavers CAMSERVER [SECONDS]
//       Eight key holders, each asking for a search for the cameras and resetting its connection
//       at once, again and again for SECONDS (30): the connections made, and the most threads the
//       camserver process had at once (sampled every 5 ms) and at the end.
#include "DelayProxy.h"
#include "Emulator.h"
#include "FakeBackend.h"
#include "Library.h"
#include "RawClient.h"
#include "RemoteClient.h"
#include "RemoteServer.h"
#include "camlink/camlink.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

extern char** environ;

using namespace camremote;
using namespace camremote::test;
using namespace std::chrono_literals;

namespace {

const std::string kKey = "the key of the soak, 32 bytes at least";

double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

void writePrivate(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text << "\n";
    ::chmod(path.c_str(), 0600);
}

// Starts `argv` with this process's environment plus `add`; what it writes to `stream` (1 or 2)
// comes to `readFd`.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& add, int& readFd, int stream)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], stream);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), add.begin(), add.end());
    std::vector<char*> envp, args;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> store = argv;
    for (auto& a : store) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, store[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return -1;
    }
    readFd = fds[0];
    return pid;
}

long occurrences(const std::string& text, const std::string& part)
{
    long n = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; ++at) ++n;
    return n;
}

// The lines of `log` that hold `part`.
std::vector<std::string> linesWith(const std::string& log, const std::string& part)
{
    std::vector<std::string> lines;
    for (size_t at = 0; (at = log.find(part, at)) != std::string::npos;) {
        const size_t before = log.rfind('\n', at);
        const size_t begin = before == std::string::npos ? 0 : before + 1;
        const size_t end = log.find('\n', at);
        lines.push_back(log.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        at = end == std::string::npos ? log.size() : end;
    }
    return lines;
}

// How many of one kind the log's sums of what it did not log one by one counted ("1200 more
// refusals, not logged one by one: 1187 turned away for want of room, 13 ...").
long summed(const std::string& log, const std::string& kind)
{
    long n = 0;
    for (const std::string& line : linesWith(log, "not logged one by one:")) {
        const std::string counted = " " + kind;
        for (size_t at = 0; (at = line.find(counted, at)) != std::string::npos; ++at) {
            size_t digits = at;
            while (digits > 0 && std::isdigit(static_cast<unsigned char>(line[digits - 1]))) --digits;
            if (digits < at) n += std::stol(line.substr(digits, at - digits));
        }
    }
    return n;
}

// The camserver program with one emulated camera, listening on loopback with the key.
class ServerProgram {
public:
    ServerProgram(std::string program, std::string folder) : program_(std::move(program)), folder_(std::move(folder))
    {
        writePrivate(folder_ + "/server.key", kKey);
        std::ofstream(folder_ + "/cameras.emu") << "[camera]\nsensor = 3\ngeneration = 2\nserial = 00777\npattern = ramp\n";
    }
    ~ServerProgram() { Stop(); }

    bool Start(uint16_t port)
    {
        std::ofstream(folder_ + "/camserver.ini", std::ios::trunc)
            << "[Server]\nListen=127.0.0.1\nPort=" << port << "\nKeyFile=server.key\n";
        int fd = -1;
        pid_ = spawn({program_, "-c", folder_ + "/camserver.ini"}, {"CAMLINK_EMULATE=" + folder_ + "/cameras.emu"}, fd, 2);
        if (pid_ <= 0) {
            pid_ = -1;
            return false;
        }
        reader_ = std::thread([this, fd] {
            char b[4096];
            for (ssize_t n; (n = ::read(fd, b, sizeof b)) > 0;) {
                std::lock_guard g(lock_);
                log_.append(b, static_cast<size_t>(n));
            }
            ::close(fd);
        });
        started_ = Clock::now();
        for (const auto until = Clock::now() + 60s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
            const std::string log = Log();
            const size_t at = log.rfind("listening on 127.0.0.1 port ");
            if (at == std::string::npos) continue;
            const size_t end = log.find(',', at);
            if (end == std::string::npos) continue;
            port_ = static_cast<uint16_t>(std::stoi(log.substr(at + 28, end - at - 28)));
            return true;
        }
        return false;
    }
    void Stop()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        if (reader_.joinable()) reader_.join();
    }
    uint16_t Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string Log()
    {
        std::lock_guard g(lock_);
        return log_;
    }
    // Clients told that every place was taken: one by one, and in the counts of the others.
    long Busy()
    {
        const std::string log = Log();
        return occurrences(log, "every client place is taken") + summed(log, "every client place taken");
    }
    // Reports of the sanitizers the program was built with.
    long SanitizerReports()
    {
        const std::string log = Log();
        long n = 0;
        for (const char* mark : {"ERROR: AddressSanitizer", "runtime error:", "WARNING: ThreadSanitizer", "ERROR: LeakSanitizer"})
            n += occurrences(log, mark);
        return n;
    }
    pid_t Pid() const { return pid_; }

private:
    std::string program_, folder_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    std::thread reader_;
    std::mutex lock_;
    std::string log_;
    Clock::time_point started_;
};

std::string makeFolder()
{
    char name[] = "/tmp/camsoak-XXXXXX";
    if (!::mkdtemp(name)) return {};
    return name;
}

// This process's library: no cameras of its own, and the key in the folder.
void useTheLibrary(const std::string& folder)
{
    writePrivate(folder + "/client.key", kKey);
    ::setenv("CAMLINK_REMOTE_KEY_FILE", (folder + "/client.key").c_str(), 1);
    camlink::SetDriver(std::make_shared<camlink::Emulator>(std::vector<camlink::EmulatedDevice>{}));
}

std::string lastMessage()
{
    char text[4096] = {};
    CCD_GetLastMessage(text, sizeof text);
    return text;
}

// CCD_Init with slot 0 on `address`: true when it found the server's camera.
bool keyHolderInit(const std::string& address, double& seconds)
{
    CCDDCOM_SetDCOMRemoteName(0, address.c_str());
    int32_t count = 0;
    const auto t = Clock::now();
    const bool ok = CCD_Init(nullptr, nullptr, &count) && count == 1;
    seconds = secondsSince(t);
    return ok;
}

// The end of the frame that `bytes` begin with, length prefix included; 0 while it is not whole.
size_t frameEnd(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() < 4) return 0;
    const size_t end = 4 + size_t{FrameLength(bytes.data())};
    return bytes.size() >= end ? end : 0;
}

// Relays connections to `serverPort` and keeps the first frame of each, as someone on the network
// who records what passes, and the op of each frame the server sent on it.
class RecordingProxy {
public:
    explicit RecordingProxy(uint16_t serverPort) : serverPort_(serverPort)
    {
        listener_ = ListenOnLoopback(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~RecordingProxy()
    {
        stop_ = true;
        listener_.shutdown();
        thread_.join();
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::vector<std::vector<uint8_t>> Recorded()
    {
        std::lock_guard g(lock_);
        return recorded_;
    }
    // For each connection that has ended, the ops of the server's frames in the order they came.
    std::vector<std::vector<Op>> Answers()
    {
        std::lock_guard g(lock_);
        return answers_;
    }

private:
    void run()
    {
        while (!stop_) {
            pollfd p{listener_.fd(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            Socket client(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client.valid()) continue;
            Socket server = ConnectFrom("127.0.0.1", serverPort_);
            if (!server.valid()) continue;
            std::vector<Op> ops;
            relay(client, server, ops);
            std::lock_guard g(lock_);
            answers_.push_back(std::move(ops));
        }
    }
    // One connection at a time: the library makes one at a time.
    void relay(const Socket& client, const Socket& server, std::vector<Op>& ops)
    {
        std::vector<uint8_t> first, answers;
        bool recorded = false;
        for (;;) {
            pollfd p[2] = {{client.fd(), POLLIN, 0}, {server.fd(), POLLIN, 0}};
            if (::poll(p, 2, 20000) <= 0) return;
            for (int k = 0; k < 2; ++k) {
                if (!p[k].revents) continue;
                uint8_t b[65536];
                const ssize_t n = ::recv(p[k].fd, b, sizeof b, 0);
                if (n <= 0) return;
                if (k == 0 && !recorded) {
                    first.insert(first.end(), b, b + n);
                    if (const size_t length = frameEnd(first)) {
                        std::lock_guard g(lock_);
                        recorded_.emplace_back(first.begin(), first.begin() + static_cast<long>(length));
                        recorded = true;
                    }
                }
                if (k == 1) {
                    answers.insert(answers.end(), b, b + n);
                    for (size_t length; (length = frameEnd(answers)) != 0;) {
                        if (length > 4) ops.push_back(static_cast<Op>(answers[4]));
                        answers.erase(answers.begin(), answers.begin() + static_cast<long>(length));
                    }
                }
                const int to = k == 0 ? server.fd() : client.fd();
                for (ssize_t sent = 0; sent < n;) {
                    const ssize_t w = ::send(to, b + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
                    if (w <= 0) return;
                    sent += w;
                }
            }
        }
    }
    uint16_t serverPort_;
    uint16_t port_ = 0;
    Socket listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::vector<uint8_t>> recorded_;
    std::vector<std::vector<Op>> answers_;
};

// A listener at a wrong address: it greets every connection as a camera server would, keeps its
// first frame and closes, so that the library's client tries again until its time is up.
class WrongListener {
public:
    WrongListener()
    {
        listener_ = ListenOnLoopback(port_);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{listener_.fd(), POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                Socket c(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
                Nonce nonce{};
                MakeNonce(nonce);
                std::vector<uint8_t> first;
                if (WriteFrame(c, HelloPayload(true, nonce), Clock::now() + 5s) && ReadFrame(c, first, 128, Clock::now() + 5s)) {
                    std::lock_guard g(lock_);
                    harvest_.push_back(RawClient::framed(first));
                }
            }
        });
    }
    ~WrongListener()
    {
        stop_ = true;
        thread_.join();
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::vector<std::vector<uint8_t>> Harvest()
    {
        std::lock_guard g(lock_);
        return harvest_;
    }

private:
    uint16_t port_ = 0;
    Socket listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::vector<uint8_t>> harvest_;
};

// First messages of the library's client that never reached the server: harvested by a listener
// it was pointed at by mistake, in as many CCD_Init calls (12 at most) as it takes to have `count`.
std::vector<std::vector<uint8_t>> harvest(size_t count)
{
    WrongListener wrong;
    double seconds = 0;
    for (int k = 0; k < 12 && wrong.Harvest().size() < count; ++k) keyHolderInit(wrong.Address(), seconds);
    return wrong.Harvest();
}

// Connections that sent a first message, each with the bytes the server sent on it.
using HeldReplays = std::deque<std::pair<Socket, size_t>>;

// Sends `message` (nothing for an empty one) on `s` and holds the connection.
void sendAndHold(HeldReplays& held, Socket s, const std::vector<uint8_t>& message)
{
    if (!message.empty()) ::send(s.fd(), message.data(), message.size(), MSG_NOSIGNAL);
    ::fcntl(s.fd(), F_SETFL, ::fcntl(s.fd(), F_GETFL, 0) | O_NONBLOCK);
    held.emplace_back(std::move(s), 0);
}

// Lets go of the connections the server has ended, reading what it said first; those whose proof
// it took count in `answered`.
void letGoOfEnded(HeldReplays& held, std::atomic<long>& answered)
{
    std::erase_if(held, [&answered](std::pair<Socket, size_t>& h) {
        uint8_t b[256];
        ssize_t n;
        while ((n = ::recv(h.first.fd(), b, sizeof b, 0)) > 0) h.second += static_cast<size_t>(n);
        const bool over = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        // A greeting (44 bytes) and an acceptance of the proof (38).
        if (over && h.second >= 82) ++answered;
        return over;
    });
}

// Threads that replay first messages round-robin to the port in `port`, as fast as they go, each
// from an address of its own and holding up to `keep` connections at once (each until the server
// ends it). A connection whose proof the server took counts as answered. An empty message stands
// for a connection that sends nothing.
class Replayers {
public:
    Replayers(const std::vector<std::vector<uint8_t>>& messages, const std::atomic<uint16_t>& port, int threads, size_t keep,
              std::chrono::microseconds pause = 0us)
    {
        for (int t = 0; t < threads; ++t)
            threads_.emplace_back([this, &messages, &port, t, threads, keep, pause] {
                const std::string from = "127.0.1." + std::to_string(t + 1);
                HeldReplays held;
                for (size_t k = static_cast<size_t>(t); !stop_; k += static_cast<size_t>(threads)) {
                    Socket s = ConnectFrom(from, port);
                    if (s.valid()) {
                        sendAndHold(held, std::move(s), messages[k % messages.size()]);
                        ++sent_;
                    }
                    letGoOfEnded(held, answered_);
                    if (held.size() > keep) held.pop_front();
                    if (pause.count()) std::this_thread::sleep_for(pause);
                }
            });
    }
    ~Replayers()
    {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }
    long Sent() const { return sent_; }
    long Answered() const { return answered_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> sent_{0}, answered_{0};
    std::vector<std::thread> threads_;
};

// Starts `server` on a port of its choosing; false, with what it wrote on the error stream, when
// it does not start.
bool started(ServerProgram& server)
{
    if (server.Start(0)) return true;
    std::fprintf(stderr, "camserver did not start: %s\n", server.Log().c_str());
    return false;
}

// Room for crowds of connections.
void raiseFileLimit()
{
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
}

int replay(const std::string& program, int tries)
{
    raiseFileLimit();
    const std::string folder = makeFolder();
    useTheLibrary(folder);
    ServerProgram server(program, folder);
    if (!started(server)) return 1;
    double seconds = 0;

    // Recorded on the way: the library's own connections to the server.
    std::vector<std::vector<uint8_t>> messages;
    {
        RecordingProxy proxy(server.Port());
        for (int k = 0; k < 20; ++k)
            if (!keyHolderInit(proxy.Address(), seconds)) std::printf("recording: CCD_Init failed: %s\n", lastMessage().c_str());
        messages = proxy.Recorded();
    }
    const size_t recorded = messages.size();
    // Harvested: the library pointed at a listener that is not the server, in one CCD_Init.
    const auto fromWrongListener = harvest(1);
    messages.insert(messages.end(), fromWrongListener.begin(), fromWrongListener.end());
    const size_t harvested = messages.size() - recorded;
    // Made with the key, as many as a client makes in hours.
    for (int k = 0; k < 70000; ++k) {
        Nonce nonce{};
        MakeNonce(nonce);
        messages.push_back(RawClient::framed(ClientHelloPayload(kKey, nonce)));
    }
    std::printf("first messages: %zu recorded from CCD_Init, %zu harvested by a wrong listener in one CCD_Init, %zu made\n",
                recorded, harvested, messages.size() - recorded - harvested);

    std::atomic<uint16_t> port{server.Port()};
    auto replayers = std::make_unique<Replayers>(messages, port, 16, 300);
    std::this_thread::sleep_for(2s);  // the replays under way
    int failed = 0;
    const std::vector<std::vector<uint8_t>> nothing{{}};
    for (const char* phase : {"replays before a restart", "replays after a restart", "as many connections sending nothing"}) {
        if (std::strcmp(phase, "replays after a restart") == 0) {
            server.Stop();
            if (!server.Start(port)) return std::fprintf(stderr, "camserver did not start again\n"), 1;
            std::this_thread::sleep_for(2s);
        }
        if (std::strcmp(phase, "as many connections sending nothing") == 0) {
            std::printf("replays sent %ld, answered with an acceptance of their proof %ld\n", replayers->Sent(),
                        replayers->Answered());
            replayers = std::make_unique<Replayers>(nothing, port, 16, 300);
            std::this_thread::sleep_for(2s);
        }
        const long sentBefore = replayers->Sent();
        const auto began = Clock::now();
        int ok = 0;
        double slowest = 0, total = 0;
        for (int k = 0; k < tries; ++k) {
            if (keyHolderInit(server.Address(), seconds)) ++ok;
            else std::printf("  CCD_Init failed: %s\n", lastMessage().c_str());
            slowest = std::max(slowest, seconds);
            total += seconds;
            std::this_thread::sleep_for(200ms);
        }
        const double took = secondsSince(began);
        std::printf("%s: CCD_Init found the camera %d of %d times (%.2f s on average, %.2f s at most); connections "
                    "meanwhile %.0f a second\n",
                    phase, ok, tries, total / tries, slowest, static_cast<double>(replayers->Sent() - sentBefore) / took);
        failed += ok * 10 < tries * 9;
    }
    replayers.reset();
    std::printf("clients told every place was taken: %ld\n", server.Busy());
    std::printf("server's sanitizer reports: %ld\n", server.SanitizerReports());
    std::filesystem::remove_all(folder);
    return failed;
}

// One hammering client: CCD_Init every fifth call, measurements otherwise, until `seconds` are up.
// Each call's outcome goes to the standard output as a line: "o", or "b" (every place taken) or
// "f" with the library's message.
int client(const std::string& address, const std::string& folder, int seconds)
{
    ::setenv("CAMLINK_REMOTE_KEY_FILE", (folder + "/client.key").c_str(), 1);
    camlink::SetDriver(std::make_shared<camlink::Emulator>(std::vector<camlink::EmulatedDevice>{}));
    CCDDCOM_SetDCOMRemoteName(0, address.c_str());
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    std::vector<int32_t> samples;
    bool identified = false;
    for (int k = 0; Clock::now() < until; ++k) {
        bool ok = false;
        if (!identified || k % 5 == 0) {
            int32_t count = 0;
            ok = identified = CCD_Init(nullptr, nullptr, &count) && count == 1;
        } else {
            CCDParameters p{};
            ok = CCD_GetParameters(0, &p);
            samples.assign(static_cast<size_t>(std::max(p.Pixels, 1)) * static_cast<size_t>(std::max(p.Scans, 1)), -1);
            ok = ok && CCD_InitMeasuringData(0, samples.data()) && CCD_StartWaitMeasuring(0);
        }
        const std::string message = ok ? std::string() : lastMessage();
        if (ok) std::printf("o\n");
        else if (message.find("serves as many clients as it can") != std::string::npos) std::printf("b %s\n", message.c_str());
        else std::printf("f %s\n", message.c_str());
        std::fflush(stdout);
    }
    return 0;
}

int hammer(const std::string& program, const std::string& self, int seconds)
{
    const std::string folder = makeFolder();
    writePrivate(folder + "/client.key", kKey);
    ServerProgram server(program, folder);
    if (!started(server)) return 1;
    struct Child {
        pid_t pid = -1;
        int fd = -1;
        std::string pending;
    };
    std::vector<Child> children(8);
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    auto startChild = [&](Child& c) {
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(until - Clock::now()).count() + 1;
        c.pid = spawn({self, "client", server.Address(), folder, std::to_string(left)}, {}, c.fd, 1);
        if (c.pid > 0) ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL, 0) | O_NONBLOCK);
        else c.pid = -1;
    };
    long ok = 0, busy = 0, failed = 0, kills = 0;
    std::map<std::string, long> failures;
    auto take = [&](Child& c) {
        if (c.fd < 0) return;
        char b[4096];
        for (ssize_t n; (n = ::read(c.fd, b, sizeof b)) > 0;) c.pending.append(b, static_cast<size_t>(n));
        for (size_t end; (end = c.pending.find('\n')) != std::string::npos; c.pending.erase(0, end + 1)) {
            const std::string line = c.pending.substr(0, end);
            if (line == "o") ++ok;
            else if (line[0] == 'b') ++busy, ++failures[line.substr(2)];
            else ++failed, ++failures[line.size() > 2 ? line.substr(2) : line];
        }
    };
    for (auto& c : children) startChild(c);
    std::mt19937 pick(12345);
    const auto began = Clock::now();
    auto nextKill = Clock::now() + 300ms;
    while (Clock::now() < until) {
        for (auto& c : children) take(c);
        if (Clock::now() >= nextKill) {
            // Only a child of this process, by its own id, and only one that is running.
            Child& c = children[pick() % children.size()];
            if (c.pid > 0) {
                ::kill(c.pid, SIGKILL);
                ::waitpid(c.pid, nullptr, 0);
                c.pid = -1;
                take(c);
                ::close(c.fd);
                c.fd = -1;
                c.pending.clear();
                ++kills;
                if (Clock::now() + 2s < until) startChild(c);
            }
            nextKill = Clock::now() + 300ms;
        }
        std::this_thread::sleep_for(10ms);
    }
    for (auto& c : children) {
        if (c.pid <= 0) continue;
        ::waitpid(c.pid, nullptr, 0);
        take(c);
        ::close(c.fd);
    }
    const double took = secondsSince(began);
    server.Stop();
    const std::string log = server.Log();
    std::printf("%.0f s: %ld calls went through, %ld failed with every place taken, %ld failed otherwise; %ld clients killed "
                "in the middle\n",
                took, ok, busy, failed, kills);
    for (const auto& [text, n] : failures) std::printf("  %ld x %s\n", n, text.c_str());
    std::printf("server: clients told every place was taken: %ld; sanitizer reports: %ld; log %zu bytes (%.0f KB an hour)\n",
                server.Busy(), server.SanitizerReports(), log.size(), static_cast<double>(log.size()) / took * 3600 / 1024);
    std::printf("server's log:\n%s", log.substr(0, 4000).c_str());
    std::filesystem::remove_all(folder);
    return busy > 0 || server.Busy() > 0 || server.SanitizerReports() > 0;
}

// A key holder 100 ms away against crowds far beyond the server's bounds: connections that never
// send a byte, from other addresses or its own, and first messages replayed.
int crowd(int tries)
{
    std::vector<std::string> elsewhere;
    for (int k = 1; k <= 50; ++k) elsewhere.push_back("127.0.2." + std::to_string(k));
    std::vector<std::vector<uint8_t>> replayed;
    for (int k = 0; k < 64; ++k) {
        Nonce nonce{};
        MakeNonce(nonce);
        replayed.push_back(RawClient::framed(ClientHelloPayload(kKey, nonce)));
    }
    const struct {
        const char* name;
        std::vector<std::string> crowd;  // empty: the replays
    } cases[] = {
        {"silent connections from other addresses", elsewhere},
        {"silent connections from the key holder's own address", {"127.0.0.1"}},
        {"first messages replayed from other addresses", {}},
    };
    int failed = 0;
    for (const auto& c : cases) {
        FakeBackend backend;
        ServerOptions o;
        o.port = 0;
        o.key = kKey;
        o.maxHandshakes = 32;
        o.maxHandshakesPerAddress = 16;
        o.handshakeTimeout = 60s;  // only the bounds end the crowd's connections
        o.handshakeGrace = 400ms;
        CameraServer server(backend, o);
        if (!server.Start(nullptr)) return 1;
        std::atomic<uint16_t> port{server.Port()};
        std::unique_ptr<SilentCrowd> silent;
        std::unique_ptr<Replayers> replays;
        if (c.crowd.empty()) replays = std::make_unique<Replayers>(replayed, port, 4, 64, 10ms);
        else silent = std::make_unique<SilentCrowd>(server.Port(), c.crowd, 4, 10ms);
        DelayProxy far(server.Port(), 100ms);
        ClientOptions co;  // the library's own times
        co.key = kKey;
        int admitted = 0;
        double slowest = 0, total = 0;
        std::map<std::string, int> errors;
        const auto began = Clock::now();
        for (int k = 0; k < tries; ++k) {
            std::string error;
            const auto t = Clock::now();
            auto holder = RemoteConnection::Open(far.address(), co, &error);
            int32_t result = 0;
            const double s = secondsSince(t);
            if (holder && holder->HitTest(0, result) && result == 1) ++admitted;
            else ++errors[error];
            slowest = std::max(slowest, s);
            total += s;
        }
        const long opened = silent ? silent->opened() : replays->Sent();
        std::printf("%s: admitted %d of %d within the library's 5 s (%.2f s on average, %.2f s at most), the crowd "
                    "opening %.0f connections a second\n",
                    c.name, admitted, tries, total / tries, slowest, static_cast<double>(opened) / secondsSince(began));
        for (const auto& [text, n] : errors) std::printf("  %d x %s\n", n, text.c_str());
        failed += admitted * 10 < tries * 9;
    }
    return failed;
}

// A request of `op` with `words` after it, as the library's client sends it once tagged.
WireWriter request(Op op, std::initializer_list<int32_t> words)
{
    WireWriter w;
    w.u8(static_cast<uint8_t>(op));
    for (int32_t word : words) w.i32(word);
    return w;
}

// Someone who watches the key holder's traffic reach the server and holds first messages that
// server has not had: `after` each cue it sends the next of them from an address of its own and
// holds the connection until the server ends it, never confirming.
class CuedReplayer {
public:
    CuedReplayer(std::vector<std::vector<uint8_t>> messages, uint16_t port, Clock::duration after)
        : messages_(std::move(messages)), port_(port), after_(after), thread_([this] { run(); })
    {
    }
    ~CuedReplayer()
    {
        {
            std::lock_guard g(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void Cue()
    {
        {
            std::lock_guard g(lock_);
            due_.push_back(Clock::now() + after_);
        }
        changed_.notify_all();
    }
    long Sent() const { return sent_; }
    // Whose proof the server took: a greeting (44 bytes) and an acceptance of the proof (38) came.
    long Answered() const { return answered_; }
    long Missed() const { return missed_; }  // cues that found no message left, or no connection
    double Latest() const { return latest_; }  // the most seconds a message went after its time

private:
    void run()
    {
        HeldReplays held;
        std::unique_lock l(lock_);
        while (!stop_) {
            changed_.wait_until(l, due_.empty() ? Clock::now() + 5ms : std::min(due_.front(), Clock::now() + 5ms));
            std::vector<Clock::time_point> now;
            while (!due_.empty() && due_.front() <= Clock::now()) {
                now.push_back(due_.front());
                due_.pop_front();
            }
            l.unlock();
            for (const auto due : now) send(due, held);
            letGoOfEnded(held, answered_);
            l.lock();
        }
    }
    void send(Clock::time_point due, HeldReplays& held)
    {
        Socket s = next_ < messages_.size() ? ConnectFrom("127.0.3.1", port_) : Socket();
        if (!s.valid()) {
            ++missed_;
            return;
        }
        sendAndHold(held, std::move(s), messages_[next_++]);
        latest_ = std::max(latest_.load(), secondsSince(due));
        ++sent_;
    }

    const std::vector<std::vector<uint8_t>> messages_;
    const uint16_t port_;
    const Clock::duration after_;
    size_t next_ = 0;  // the replayer's thread's
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Clock::time_point> due_;
    bool stop_ = false;
    std::atomic<long> sent_{0}, answered_{0}, missed_{0};
    std::atomic<double> latest_{0};
    std::thread thread_;
};

// Connections that never send a byte, opened at `rate` a second in all by a few threads from
// `addresses` in turn, each kept until the server ends it (a thread holds at most `keep`): a crowd
// that renews the places for connections not admitted yet faster than they keep them against it.
class PacedCrowd {
public:
    PacedCrowd(uint16_t port, std::vector<std::string> addresses, int threads, double rate, size_t keep)
    {
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(threads / rate));
        for (int t = 0; t < threads; ++t)
            threads_.emplace_back([this, port, addresses, threads, period, keep, t](std::stop_token stop) {
                const int ended = ::epoll_create1(EPOLL_CLOEXEC);
                std::unordered_map<int, Socket> held;
                auto next = Clock::now();
                for (size_t k = static_cast<size_t>(t); !stop.stop_requested(); k += static_cast<size_t>(threads)) {
                    if (held.size() < keep) {
                        Socket s = ConnectFrom(addresses[k % addresses.size()], port, false);
                        epoll_event e{};
                        e.events = EPOLLIN | EPOLLRDHUP;
                        e.data.fd = s.fd();
                        if (s.valid() && ::epoll_ctl(ended, EPOLL_CTL_ADD, s.fd(), &e) == 0) {
                            held.emplace(s.fd(), std::move(s));
                            ++opened_;
                        }
                    }
                    // Let go of what the server has ended, reading what it said first.
                    epoll_event events[256];
                    const int n = ::epoll_wait(ended, events, 256, 0);
                    for (int i = 0; i < n; ++i) {
                        const int fd = events[i].data.fd;
                        uint8_t b[256];
                        ssize_t r;
                        while ((r = ::recv(fd, b, sizeof b, 0)) > 0) {}
                        if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) held.erase(fd);
                    }
                    next += period;
                    const auto now = Clock::now();
                    if (next > now) std::this_thread::sleep_until(next);
                    else if (now - next > 100ms) next = now;  // no burst to catch up after a stall
                }
                held.clear();
                ::close(ended);
            });
    }
    long opened() const { return opened_; }

private:
    std::atomic<long> opened_{0};
    std::vector<std::jthread> threads_;  // stopped and joined first
};

std::string opName(Op op)
{
    switch (op) {
    case Op::Hello: return "greeting";
    case Op::AuthOk: return "proof-accepted";
    case Op::AuthRefused: return "proof-refused";
    case Op::TurnedAway: return "turned-away";
    case Op::Busy: return "every-place-taken";
    case Op::Admitted: return "admitted";
    default: return "op-" + std::to_string(static_cast<int>(op));
    }
}

uint16_t portOf(const std::string& address)
{
    return static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
}

// A far key holder whose proof checked waits out its round trip to the confirmation; a first
// message recorded elsewhere, sent just past the grace of the connections that proved nothing,
// must not take its place while those hold every other one.
int timedReplay(const std::string& program, int seconds)
{
    raiseFileLimit();
    const std::string folder = makeFolder();
    useTheLibrary(folder);
    ServerProgram server(program, folder);
    if (!started(server)) return 1;

    // First messages this server never had, more than the key holder makes in the run.
    const std::vector<std::vector<uint8_t>> messages = harvest(600);
    std::printf("first messages harvested by a wrong listener: %zu\n", messages.size());

    std::vector<std::string> elsewhere;
    for (int k = 0; k < 1000; ++k) elsewhere.push_back("127.10." + std::to_string(k / 250) + "." + std::to_string(k % 250 + 1));
    std::mutex lock;
    std::set<uint16_t> ports;  // of the key holder's connections, as the server sees them
    int tries = 0, found = 0;
    double slowest = 0, total = 0;
    std::map<std::string, int> failures;
    std::vector<std::vector<Op>> answers;
    long crowdOpened = 0, replaysSent = 0, replaysAnswered = 0, replaysMissed = 0;
    double replaysLatest = 0, crowdSeconds = 0;
    {
        const auto crowdBegan = Clock::now();
        // Each place renewed within less than the second it keeps against newcomers that proved
        // nothing either: at any moment the places are held by connections younger than that.
        PacedCrowd crowd(server.Port(), elsewhere, 4, 10000, 3000);
        std::this_thread::sleep_for(3s);  // every place taken
        CuedReplayer replayer(messages, server.Port(), 1050ms);
        DelayProxy::Network network{300ms, 900ms, 20261216, true, "127.0.0.1", false, {}};
        network.watch = [&](uint16_t port, bool ended) {
            if (ended) return;
            replayer.Cue();  // the key holder's first bytes go to the server now
            std::lock_guard g(lock);
            ports.insert(port);
        };
        DelayProxy far(server.Port(), network);
        RecordingProxy tap(portOf(far.address()));
        for (const auto until = Clock::now() + std::chrono::seconds(seconds); Clock::now() < until;) {
            double took = 0;
            ++tries;
            if (keyHolderInit(tap.Address(), took)) ++found;
            else ++failures[lastMessage()];
            slowest = std::max(slowest, took);
            total += took;
        }
        // The last connection's end on its way through the relay.
        const auto reached = static_cast<size_t>(far.connections());
        for (const auto until = Clock::now() + 5s; Clock::now() < until && tap.Answers().size() < reached;)
            std::this_thread::sleep_for(10ms);
        answers = tap.Answers();
        crowdOpened = crowd.opened();
        crowdSeconds = secondsSince(crowdBegan);
        replaysSent = replayer.Sent();
        replaysAnswered = replayer.Answered();
        replaysMissed = replayer.Missed();
        replaysLatest = replayer.Latest();
    }
    server.Stop();  // and with it the sums of what its log did not tell one by one

    // What the server sent on each connection of the key holder, by the ops of its frames.
    long admitted = 0, letGo = 0, turnedAwayEarly = 0, busy = 0, other = 0;
    std::map<std::string, long> others;  // by the ops that came
    for (const auto& ops : answers) {
        if (std::find(ops.begin(), ops.end(), Op::Admitted) != ops.end()) ++admitted;
        else if (ops.size() >= 3 && ops[1] == Op::AuthOk && ops[2] == Op::TurnedAway) ++letGo;
        else if (ops.size() >= 2 && ops[1] == Op::TurnedAway) ++turnedAwayEarly;
        else if (ops.size() >= 3 && ops[2] == Op::Busy) ++busy;
        else {
            ++other;
            std::string seen = "the server sent";
            for (Op op : ops) seen += " " + opName(op);
            if (ops.empty()) seen += " nothing";
            ++others[seen];
        }
    }
    const std::string log = server.Log();
    const std::string letGoLine = "its proof checked, but it had not confirmed";
    long letGoLogged = 0;
    for (const std::string& line : linesWith(log, letGoLine))
        for (uint16_t port : ports) letGoLogged += line.find("127.0.0.1 port " + std::to_string(port) + ":") != std::string::npos;
    std::printf("%d s: CCD_Init found the camera %d of %d times (%.2f s on average, %.2f s at most)\n", seconds, found, tries,
                total / std::max(tries, 1), slowest);
    for (const auto& [text, n] : failures) std::printf("  %d x %s\n", n, text.c_str());
    std::printf("the key holder's connections: %zu reached the server; %zu relayed, of which %ld admitted, %ld let go after "
                "their proof checked, %ld turned away before their proof was answered, %ld told every place was taken, %ld "
                "otherwise\n",
                ports.size(), answers.size(), admitted, letGo, turnedAwayEarly, busy, other);
    for (const auto& [seen, n] : others) std::printf("  %ld x %s\n", n, seen.c_str());
    std::printf("server's log: %ld of the key holder's connections let go after their proof checked (\"%s\"), %zu such "
                "lines in all; the refusals not logged one by one: %ld turned away for want of room (where a connection "
                "let go after its proof checked is counted too), %ld without a proof in time, %ld not confirmed, %ld replayed\n",
                letGoLogged, letGoLine.c_str(), linesWith(log, letGoLine).size(), summed(log, "turned away for want of room"),
                summed(log, "without a proof in time"), summed(log, "not confirmed"), summed(log, "replayed"));
    for (const std::string& line : linesWith(log, "refused 127.0.0.1 port")) std::printf("  %s\n", line.c_str());
    std::printf("silent connections %.0f a second from %zu addresses; first messages replayed %ld (%ld with their proof "
                "taken, %ld cues missed), at most %.3f s after their time\n",
                static_cast<double>(crowdOpened) / crowdSeconds, elsewhere.size(), replaysSent, replaysAnswered,
                replaysMissed, replaysLatest);
    std::printf("server's sanitizer reports: %ld\n", server.SanitizerReports());
    std::filesystem::remove_all(folder);
    return found * 10 < tries * 9 || letGo > 0 || letGoLogged > 0;
}

// Admitted connections that the server ends, one after another, should leave its log a few lines
// longer, not a line each.
int endings(const std::string& program, int count)
{
    const std::string folder = makeFolder();
    ServerProgram server(program, folder);
    if (!started(server)) return 1;
    const struct {
        const char* name;
        std::function<void(RawClient&)> end;
        const char* logged;  // how the log tells one, one by one
        const char* counted;  // and in its sums
    } ways[] = {
        {"a frame with a wrong tag",
         [](RawClient& c) {
             auto frame = c.sealed(request(Op::HitTest, {0}));
             frame.back() ^= 1;
             c.sendBytes(frame);
         },
         ": a frame that failed its check", "for a frame that failed its check"},
        {"a request out of form", [](RawClient& c) { c.sendBytes(c.sealed(request(Op::HitTest, {}))); },
         ": a request out of form", "for a request out of form"},
        {"half a request, then the end of its side",
         [](RawClient& c) {
             auto frame = c.sealed(request(Op::HitTest, {0}));
             frame.resize(frame.size() / 2);
             c.sendBytes(frame);
             ::shutdown(c.socket.fd(), SHUT_WR);
         },
         ": a request cut short", "for a request cut short"},
    };
    const size_t before = server.Log().size();
    std::vector<long> ended(std::size(ways));
    long notAdmitted = 0;
    const auto began = Clock::now();
    for (int k = 0; k < count; ++k) {
        RawClient c(server.Port());
        if (c.handshake(kKey) != Op::Admitted) {
            ++notAdmitted;
            continue;
        }
        const size_t way = static_cast<size_t>(k) % std::size(ways);
        ways[way].end(c);
        ended[way] += c.closedByServer();
    }
    const double took = secondsSince(began);
    // The sum of those not logged one by one comes once the interval of the log is up.
    std::this_thread::sleep_for(11s);
    const std::string grown = server.Log().substr(before);
    std::printf("%d admitted connections ended by the server in %.1f s (%ld not admitted):\n", count, took, notAdmitted);
    for (size_t w = 0; w < std::size(ways); ++w)
        std::printf("  %s: the server ended %ld; its log told %zu one by one, %ld in its sums\n", ways[w].name, ended[w],
                    linesWith(grown, ways[w].logged).size(), summed(grown, ways[w].counted));
    const auto lines = static_cast<long>(std::count(grown.begin(), grown.end(), '\n'));
    // The client's first coming, and in each interval of the log (10 s) at most a line one by one
    // and the sum of the others.
    const long bound = 1 + 2 * static_cast<long>(std::ceil((took + 11) / 10));
    std::printf("server's log grew by %zu bytes, %ld lines (%ld at most by its bound), over them:\n%s", grown.size(), lines,
                bound, grown.substr(0, 4000).c_str());
    std::printf("server's sanitizer reports: %ld\n", server.SanitizerReports());
    std::filesystem::remove_all(folder);
    return notAdmitted > 0 || lines > bound;
}

// The threads of process `pid`; -1 when it cannot be told.
long threadsOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
    return -1;
}

// Clients that ask for a search for the cameras and leave at once must not pile up a thread each.
int leavers(const std::string& program, int seconds)
{
    const std::string folder = makeFolder();
    ServerProgram server(program, folder);
    if (!started(server)) return 1;
    const pid_t pid = server.Pid();
    const long atStart = threadsOf(pid);
    std::atomic<bool> sampling{true};
    std::atomic<long> most{atStart};
    std::thread sampler([&] {
        while (sampling) {
            most = std::max(most.load(), threadsOf(pid));
            std::this_thread::sleep_for(5ms);
        }
    });
    std::atomic<long> asked{0}, busy{0}, other{0};
    std::mutex lock;
    std::map<std::string, long> others;  // what the handshake came to otherwise
    std::vector<std::thread> loops;
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    for (int t = 0; t < 8; ++t)
        loops.emplace_back([&] {
            while (Clock::now() < until) {
                RawClient c(server.Port());
                const auto op = c.handshake(kKey);
                if (op == Op::Admitted) {
                    c.sendBytes(c.sealed(request(Op::Init, {0, 0})));
                    ++asked;
                } else if (op == Op::Busy) {
                    ++busy;
                } else {
                    ++other;
                    std::lock_guard g(lock);
                    ++others[!c.valid() ? "no connection" : op ? "op " + std::to_string(static_cast<int>(*op)) : "no answer"];
                }
                // Closed with a reset at once, whatever is on its way.
                linger reset{1, 0};
                ::setsockopt(c.socket.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            }
        });
    for (auto& t : loops) t.join();
    const long atEnd = threadsOf(pid);
    std::this_thread::sleep_for(5s);
    const long settled = threadsOf(pid);
    sampling = false;
    sampler.join();
    server.Stop();
    const std::string log = server.Log();
    const long leftBehind = occurrences(log, "some of them for clients that have gone") +
                            summed(log, "calls of clients gone still under way");
    std::printf("%d s: %ld connections, %ld of them asked for a search and reset, %ld told every place was taken, %ld "
                "otherwise\n",
                seconds, asked + busy + other, asked.load(), busy.load(), other.load());
    for (const auto& [what, n] : others) std::printf("  %ld x %s\n", n, what.c_str());
    std::printf("camserver's threads: %ld before the first client, %ld at the most, %ld at the end, %ld 5 s later\n",
                atStart, most.load(), atEnd, settled);
    std::printf("server's log: told every place was taken %ld times for want of a place, %ld times for the calls of "
                "clients gone; %zu bytes:\n%s",
                server.Busy(), leftBehind, log.size(), log.substr(0, 4000).c_str());
    std::printf("server's sanitizer reports: %ld\n", server.SanitizerReports());
    std::filesystem::remove_all(folder);
    // 8 client places and 8 calls of clients gone, beside the server's own threads.
    return most > atStart + 16 || server.SanitizerReports() > 0;
}

} // namespace

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "replay" && argc > 2) return replay(argv[2], argc > 3 ? std::atoi(argv[3]) : 10);
    if (what == "hammer" && argc > 2) {
        char self[4096] = {};
        if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
        return hammer(argv[2], self, argc > 3 ? std::atoi(argv[3]) : 60);
    }
    if (what == "client" && argc > 4) return client(argv[2], argv[3], std::atoi(argv[4]));
    if (what == "crowd") return crowd(argc > 2 ? std::atoi(argv[2]) : 10);
    if (what == "timedreplay" && argc > 2) return timedReplay(argv[2], argc > 3 ? std::atoi(argv[3]) : 120);
    if (what == "endings" && argc > 2) return endings(argv[2], argc > 3 ? std::atoi(argv[3]) : 3000);
    if (what == "leavers" && argc > 2) return leavers(argv[2], argc > 3 ? std::atoi(argv[3]) : 30);
    std::fprintf(stderr, "usage: camremote_soak replay CAMSERVER [TRIES] | hammer CAMSERVER [SECONDS] | crowd [TRIES] | "
                         "timedreplay CAMSERVER [SECONDS] | endings CAMSERVER [COUNT] | leavers CAMSERVER [SECONDS]\n");
    return 2;
}
