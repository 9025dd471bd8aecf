// The camera server program on loopback with an emulated camera behind it, used from this
// process's camera library as a remote slot.
#include "CamlinkFixture.h"
#include "RemoteCameras.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace {

const std::string kKey = "loopback test key 5b1f";

class ServerProgram : public CamlinkTest {
protected:
    pid_t pid = -1;
    int errFd = -1;
    std::string log;
    int port = 0;

    void SetUp() override
    {
        CamlinkTest::SetUp();
        writePrivate(folder + "/server.key", kKey);
        std::ofstream(folder + "/cameras.emu") << "[camera]\nsensor = 3\ngeneration = 2\nserial = 00777\npattern = constant 55\n";
        std::ofstream(folder + "/camserver.ini") << "[Server]\nListen=127.0.0.1\nPort=0\nKeyFile=server.key\n";
        camlink::SetDriver(std::make_shared<camlink::Emulator>(std::vector<camlink::EmulatedDevice>{}));
    }
    void TearDown() override
    {
        stop();
        ::unsetenv("CAMLINK_REMOTE_KEY_FILE");
        CCDDCOM_SetDCOMRemoteName(0, "LOCALHOST");
        CamlinkTest::TearDown();
    }
    static void writePrivate(const std::string& path, const std::string& text)
    {
        std::ofstream(path) << text << "\n";
        ::chmod(path.c_str(), 0600);
    }
    // Starts `program` with `args` and this process's environment, less the variables named in
    // `drop`, plus `add`; its standard error (and output, when `output` is set) comes to errFd.
    bool spawn(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& drop,
               const std::vector<std::string>& add, bool output = false)
    {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
        if (output) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            bool keep = true;
            for (const auto& d : drop) keep = keep && std::strncmp(*e, (d + "=").c_str(), d.size() + 1) != 0;
            if (keep) env.emplace_back(*e);
        }
        env.insert(env.end(), add.begin(), add.end());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argStore{program};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        errFd = pipeFds[0];
        log.clear();
        if (rc != 0) pid = -1;
        return rc == 0;
    }
    // Starts the server and waits for it to tell its port.
    bool start(const std::string& program = CAMSERVER_PROGRAM, std::vector<std::string> drop = {},
               std::vector<std::string> add = {})
    {
        drop.push_back("CAMLINK_EMULATE");
        add.push_back("CAMLINK_EMULATE=" + folder + "/cameras.emu");
        if (!spawn(program, {"-c", folder + "/camserver.ini"}, drop, add)) return false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            readLog(200);
            size_t at = log.find("listening on 127.0.0.1 port ");
            size_t end = at == std::string::npos ? at : log.find(',', at);
            if (end != std::string::npos) {
                port = std::stoi(log.substr(at + 28, end - at - 28));
                return true;
            }
        }
        return false;
    }
    // Runs the program to its end (killed after a minute), with the variables in `add` besides;
    // its exit status, -1 when killed.
    int runToEnd(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& drop = {},
                 bool output = false, std::vector<std::string> add = {})
    {
        add.push_back("CAMLINK_EMULATE=" + folder + "/cameras.emu");
        if (!spawn(program, args, drop, add, output)) return -2;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            readLog(50);
        }
        pid = -1;
        for (int k = 0; k < 5; ++k) readLog(10);
        ::close(errFd);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void readLog(int waitMs)
    {
        pollfd p{errFd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) return;
        char b[4096];
        ssize_t n = ::read(errFd, b, sizeof b);
        if (n > 0) log.append(b, static_cast<size_t>(n));
    }
    int stop()
    {
        if (pid < 0) return -1;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        for (int k = 0; k < 5; ++k) readLog(10);
        ::close(errFd);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    static std::string lastMessage()
    {
        char text[2048] = {};
        CCD_GetLastMessage(text, sizeof text);
        return text;
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
    // What the server holds in memory now, -1 when it cannot be told.
    long residentBytes() const
    {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) * 1024;
        return -1;
    }
};

} // namespace

TEST_F(ServerProgram, SharesItsCameraWithClientsThatProveTheKey)
{
    ASSERT_TRUE(start()) << log;
    writePrivate(folder + "/client.key", kKey);
    ASSERT_EQ(::setenv("CAMLINK_REMOTE_KEY_FILE", (folder + "/client.key").c_str(), 1), 0);
    ASSERT_TRUE(CCDDCOM_SetDCOMRemoteName(0, address().c_str()));
    int32_t count = 0;
    ASSERT_TRUE(CCD_Init(nullptr, nullptr, &count)) << lastMessage() << log;
    ASSERT_EQ(count, 1);
    const char* id = nullptr;
    ASSERT_TRUE(CCD_GetSerialNum(0, &id));
    EXPECT_EQ(std::string(id).substr(26), "00777");
    CCDBool remote = 0;
    ASSERT_TRUE(CCD_IsRemote(0, &remote));
    EXPECT_EQ(remote, 1);
    CCDParameters p{};
    ASSERT_TRUE(CCD_GetParameters(0, &p));
    EXPECT_EQ(p.Pixels, 1024);  // sensor 3

    // A client with another key is turned away, and the key shows in no log.
    writePrivate(folder + "/client.key", "some other key of the same length");
    EXPECT_FALSE(CCD_Init(nullptr, nullptr, &count));
    EXPECT_EQ(count, 0);
    EXPECT_NE(lastMessage().find("refused"), std::string::npos) << lastMessage();
    // A key too short to be worth proving is not even tried.
    writePrivate(folder + "/client.key", "short key");
    EXPECT_FALSE(CCD_Init(nullptr, nullptr, &count));
    EXPECT_NE(lastMessage().find("shorter than 16 bytes"), std::string::npos) << lastMessage();
    EXPECT_EQ(stop(), 0);
    EXPECT_NE(log.find("did not prove the shared key"), std::string::npos) << log;
    EXPECT_EQ(log.find(kKey), std::string::npos);
}

TEST_F(ServerProgram, MeasuresTheEmulatedCamera)
{
    ASSERT_TRUE(start()) << log;
    writePrivate(folder + "/client.key", kKey);
    ASSERT_EQ(::setenv("CAMLINK_REMOTE_KEY_FILE", (folder + "/client.key").c_str(), 1), 0);
    ASSERT_TRUE(CCDDCOM_SetDCOMRemoteName(0, address().c_str()));
    int32_t count = 0;
    ASSERT_TRUE(CCD_Init(nullptr, nullptr, &count));
    ASSERT_EQ(count, 1);
    std::vector<int32_t> line(1024, -1);
    ASSERT_TRUE(CCD_InitMeasuringData(0, line.data()));
    ASSERT_TRUE(CCD_StartWaitMeasuring(0)) << log;
    EXPECT_EQ(std::count(line.begin(), line.end(), 55), 1024);
}

// Once a measurement's samples have gone to the client, the server keeps nothing of them: neither
// the samples as it sent them nor the camera library's 16-bit frame of them.
TEST_F(ServerProgram, KeepsNothingOfAMeasurementOnceItsSamplesWereSent)
{
    // A line camera of 16384 pixels measured 1024 times: 16 Mi samples, 64 MiB as the server sends
    // them and 32 MiB in the library's frame, each far more than the process holds otherwise.
    std::ofstream(folder + "/cameras.emu", std::ios::trunc) << "[camera]\nsensor = 18\ngeneration = 1\nserial = 00777\n";
    // Under the address sanitizer, memory freed is held back for a while to catch its use: here it
    // must go back to the system as it is freed.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ASSERT_TRUE(start(CAMSERVER_PROGRAM, {"ASAN_OPTIONS"},
                      {"ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":quarantine_size_mb=0"}))
        << log;
    writePrivate(folder + "/client.key", kKey);
    // A client that waits for whatever a loaded machine takes: the server measures 16 Mi
    // samples under the sanitizer.
    camremote::RemoteOptions patient;
    patient.client.connectTimeout = waiting::kDeadline;
    patient.client.callTimeout = waiting::kDeadline;
    patient.measureMargin = waiting::kDeadline;
    patient.keyFile = folder + "/client.key";
    struct Restore {
        std::unique_ptr<camlink::RemotePath> previous;
        ~Restore() { camlink::SetRemotePath(std::move(previous)); }
    } restore{camlink::SetRemotePath(std::make_unique<camremote::RemoteCameras>(patient))};
    ASSERT_TRUE(CCDDCOM_SetDCOMRemoteName(0, address().c_str()));
    int32_t count = 0;
    ASSERT_TRUE(CCD_Init(nullptr, nullptr, &count)) << lastMessage();
    ASSERT_EQ(count, 1);
    const auto measure = [&](int32_t scans) {
        std::vector<int32_t> samples(static_cast<size_t>(16384) * scans, -1);
        ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_SCANS, static_cast<float>(scans)));
        ASSERT_TRUE(CCD_InitMeasuringData(0, samples.data()));
        ASSERT_TRUE(CCD_StartWaitMeasuring(0)) << lastMessage() << log;
        EXPECT_EQ(std::count(samples.begin(), samples.end(), -1), 0);
    };
    // What every measurement sets up once is there before the large one.
    measure(1);
    const long before = residentBytes();
    ASSERT_GT(before, 0);
    measure(1024);
    // The answer's memory goes once the server has sent it, which may be a moment after the
    // client has taken its last byte.
    constexpr long kFewMegabytes = 16L << 20;
    long now = 0;
    EXPECT_TRUE(waiting::Until([&] { return (now = residentBytes()) < before + kFewMegabytes; }))
        << "the server holds " << (now - before) / 1024 << " KiB more than before the measurement";
    EXPECT_EQ(stop(), 0) << log;
}

TEST_F(ServerProgram, ConfigurationThatCannotBeReadOrHoldsAValueNotValidStopsTheServer)
{
    writePrivate(folder + "/short.key", "only 15 bytes!!");
    const struct {
        const char* config;  // written to camserver.ini; null: none at all
        std::vector<std::string> expected;
    } cases[] = {
        {nullptr, {"cannot read the configuration " + folder + "/camserver.ini"}},
        {"[Server]\nPort=notanumber\n", {folder + "/camserver.ini", "Port=notanumber", "not a port number"}},
        {"[Server]\nPort=65536\n", {"Port=65536", "not a port number"}},
        {"[Server]\nPort=-1\n", {"Port=-1", "not a port number"}},
        {"[Server]\nListen=\n", {"Listen=", "names no address"}},
        {"[Server]\nPort=0\nKeyFile=short.key\n", {"KeyFile", folder + "/short.key", "shorter than 16 bytes"}},
        {"[Server]\nPort=0\nKeyFile=missing.key\n", {"KeyFile", "cannot read the key file " + folder + "/missing.key"}},
        {"[Server]\nListen=no.such.host.invalid\nPort=0\nKeyFile=server.key\n", {"Listen=no.such.host.invalid", "cannot listen"}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(folder + "/camserver.ini");
        if (c.config) std::ofstream(folder + "/camserver.ini") << c.config;
        EXPECT_EQ(runToEnd(CAMSERVER_PROGRAM, {"-c", folder + "/camserver.ini"}), 1) << (c.config ? c.config : "none") << log;
        for (const auto& text : c.expected) EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
        EXPECT_EQ(log.find("clients that prove the shared key"), std::string::npos) << log;
        EXPECT_EQ(log.find("without a shared key"), std::string::npos) << log;
    }
}

// A server whose wait for connections fails, for a fault of its own that would come again at once,
// says so and stops with a failure status rather than look alive while it admits nobody.
TEST_F(ServerProgram, StopsWithAFailureStatusWhenItsWaitForConnectionsFails)
{
    // The wait that fails comes before the sanitizer's runtime in the list of libraries, which the
    // runtime would otherwise refuse.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const int status = runToEnd(CAMSERVER_PROGRAM, {"-c", folder + "/camserver.ini"}, {"ASAN_OPTIONS", "LD_PRELOAD"}, false,
                                {"LD_PRELOAD=" FAILING_WAIT_LIBRARY,
                                 "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":verify_asan_link_order=0"});
    EXPECT_EQ(status, 1) << log;
    EXPECT_NE(log.find("stops serving: waiting for connections failed: " + std::string(std::strerror(EBADF))),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("stopping: the server can take no connection any more"), std::string::npos) << log;
}

TEST_F(ServerProgram, CopiedProgramFolderRunsOnTheLibrariesBesideIt)
{
    namespace fs = std::filesystem;
    const fs::path built = fs::path(CAMSERVER_PROGRAM).parent_path();
    const fs::path copy = fs::path(folder) / "elsewhere";
    fs::create_directories(copy);
    fs::copy_file(CAMSERVER_PROGRAM, copy / "camserver");
    for (const auto& e : fs::directory_iterator(built))
        if (e.path().extension() == ".so") fs::copy_file(e.path(), copy / e.path().filename());
    ASSERT_TRUE(fs::exists(copy / "libcamlink.so"));
    ASSERT_TRUE(fs::exists(copy / "libcamsource.so"));

    std::ofstream(folder + "/camserver.ini", std::ios::trunc) << "[Server]\nListen=127.0.0.1\nPort=0\n";
    ASSERT_TRUE(start((copy / "camserver").string())) << log;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<std::string> loaded;
    for (std::string line; std::getline(maps, line);)
        if (line.find("libcamlink.so") != std::string::npos) loaded.push_back(line.substr(line.find('/')));
    ASSERT_FALSE(loaded.empty());
    for (const auto& path : loaded) EXPECT_EQ(path, (copy / "libcamlink.so").string());
    EXPECT_EQ(stop(), 0) << log;

    // The plug-in, too, finds the library beside it, with nothing in the environment to help.
    ASSERT_EQ(runToEnd("/usr/bin/ldd", {(copy / "libcamsource.so").string()}, {"LD_LIBRARY_PATH"}, true), 0) << log;
    EXPECT_NE(log.find("libcamlink.so => " + (copy / "libcamlink.so").string()), std::string::npos) << log;
}

TEST_F(ServerProgram, UnknownSettingIsNamedAndAPortInUseNamesOnlyAConfigurationThatWasRead)
{
    // The port in use: held here while the servers try it. Another program on this computer (this
    // test run elsewhere at the same time) may hold it for a while: it is taken once that one has
    // let it go, so that no server can take it between.
    int held = -1;
    ASSERT_TRUE(waiting::Until([&] {
        held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(held, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(47613);
        if (::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(held, 1) == 0) return true;
        ::close(held);
        return false;
    }));

    std::ofstream(folder + "/camserver.ini", std::ios::trunc) << "[Server]\nListen=127.0.0.1\nProt=1\n";
    EXPECT_EQ(runToEnd(CAMSERVER_PROGRAM, {"-c", folder + "/camserver.ini"}), 1) << log;
    EXPECT_NE(log.find(folder + "/camserver.ini: [Server] Prot is not a setting of the camera server"), std::string::npos) << log;
    EXPECT_NE(log.find("Address already in use (" + folder + "/camserver.ini: [Server] Listen=127.0.0.1 Port=47613)"),
              std::string::npos)
        << log;

    // No configuration beside the program: the defaults, and no file named.
    ASSERT_FALSE(std::filesystem::exists(std::filesystem::path(CAMSERVER_PROGRAM).parent_path() / "camserver.ini"));
    EXPECT_EQ(runToEnd(CAMSERVER_PROGRAM, {}), 1) << log;
    EXPECT_NE(log.find("Address already in use (no configuration was read, the defaults: Listen=127.0.0.1 Port=47613)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("camserver.ini"), std::string::npos) << log;
    ::close(held);
}
