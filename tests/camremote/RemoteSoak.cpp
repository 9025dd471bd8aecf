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
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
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
        long n = 0;
        for (size_t at = 0; (at = log.find("every client place is taken", at)) != std::string::npos; ++at) ++n;
        const std::string counted = " every client place taken";
        for (size_t at = 0; (at = log.find(counted, at)) != std::string::npos; ++at) {
            size_t digits = at;
            while (digits > 0 && std::isdigit(static_cast<unsigned char>(log[digits - 1]))) --digits;
            if (digits < at) n += std::stol(log.substr(digits, at - digits));
        }
        return n;
    }
    // Reports of the sanitizers the program was built with.
    long SanitizerReports()
    {
        const std::string log = Log();
        long n = 0;
        for (const char* mark : {"ERROR: AddressSanitizer", "runtime error:", "WARNING: ThreadSanitizer", "ERROR: LeakSanitizer"})
            for (size_t at = 0; (at = log.find(mark, at)) != std::string::npos; ++at) ++n;
        return n;
    }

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

// Relays connections to `serverPort` and keeps the first frame of each, as someone on the network
// who records what passes.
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
            relay(client, server);
        }
    }
    // One connection at a time: the library makes one at a time.
    void relay(const Socket& client, const Socket& server)
    {
        std::vector<uint8_t> first;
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
                    if (first.size() >= 4) {
                        const size_t length = 4 + (first[0] | (first[1] << 8) | (first[2] << 16) | (size_t{first[3]} << 24));
                        if (first.size() >= length) {
                            std::lock_guard g(lock_);
                            recorded_.emplace_back(first.begin(), first.begin() + static_cast<long>(length));
                            recorded = true;
                        }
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
                std::deque<std::pair<Socket, size_t>> held;  // with the bytes the server sent
                for (size_t k = static_cast<size_t>(t); !stop_; k += static_cast<size_t>(threads)) {
                    Socket s = ConnectFrom(from, port);
                    if (s.valid()) {
                        const auto& m = messages[k % messages.size()];
                        if (!m.empty()) ::send(s.fd(), m.data(), m.size(), MSG_NOSIGNAL);
                        ::fcntl(s.fd(), F_SETFL, ::fcntl(s.fd(), F_GETFL, 0) | O_NONBLOCK);
                        held.emplace_back(std::move(s), 0);
                        ++sent_;
                    }
                    std::erase_if(held, [this](std::pair<Socket, size_t>& h) {
                        uint8_t b[256];
                        ssize_t n;
                        while ((n = ::recv(h.first.fd(), b, sizeof b, 0)) > 0) h.second += static_cast<size_t>(n);
                        const bool over = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                        // A greeting (44 bytes) and an acceptance of the proof (38).
                        if (over && h.second >= 82) ++answered_;
                        return over;
                    });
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

int replay(const std::string& program, int tries)
{
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    const std::string folder = makeFolder();
    useTheLibrary(folder);
    ServerProgram server(program, folder);
    if (!server.Start(0)) return std::fprintf(stderr, "camserver did not start: %s\n", server.Log().c_str()), 1;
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
    // Harvested: the library pointed at a listener that is not the server.
    {
        WrongListener wrong;
        keyHolderInit(wrong.Address(), seconds);
        const auto harvest = wrong.Harvest();
        messages.insert(messages.end(), harvest.begin(), harvest.end());
    }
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
    if (!server.Start(0)) return std::fprintf(stderr, "camserver did not start: %s\n", server.Log().c_str()), 1;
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
    std::fprintf(stderr, "usage: camremote_soak replay CAMSERVER [TRIES] | hammer CAMSERVER [SECONDS] | crowd [TRIES]\n");
    return 2;
}
