// camserver: shares the cameras of this computer with the camera library on other computers.
//
//   camserver [-c CONFIG]
//
// CONFIG (default: camserver.ini beside the program, used when it exists) is a profile with a
// [Server] section:
//   Listen=127.0.0.1   the address to listen on; anything but this computer's own address needs
//                      a key file
//   Port=47613         0 takes any free port and tells it in the log
//   KeyFile=...        a file holding the shared key (16 bytes at least) on its first line,
//                      readable by its owner only; relative to the configuration's folder
// A configuration named with -c that cannot be read, and a value that is not valid, stop the
// server with a message. The server runs until it is interrupted (SIGINT or SIGTERM).
#include "IniFile.h"
#include "RecordWords.h"
#include "RemoteServer.h"
#include "camlink/camlink.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class LibraryBackend final : public camremote::CameraBackend {
public:
    bool Init() override
    {
        for (auto& m : measured_) m = false;  // the search gives every frame back
        int32_t count = 0;
        return CCD_Init(nullptr, nullptr, &count) && count > 0;
    }
    bool HitTest(int32_t index) override { return CCD_HitTest(index); }
    bool Reset(int32_t index) override
    {
        if (known(index)) measured_[static_cast<size_t>(index)] = false;  // the reset gives the frame back
        return CCD_CameraReset(index);
    }
    bool Apply(int32_t index, std::array<uint32_t, camremote::kParamCount>& words) override
    {
        CCDExtendParameters record = camremote::RecordOfWords(words);
        if (!CCD_SetExtendParameters(index, &record) || !CCD_GetExtendParameters(index, &record)) return false;
        words = camremote::WordsOfRecord(record);
        return true;
    }
    bool Start(int32_t index, int32_t* buffer) override
    {
        const bool started = CCD_InitMeasuringData(index, buffer) && CCD_StartMeasuring(index);
        if (started && known(index)) measured_[static_cast<size_t>(index)] = true;
        return started;
    }
    bool Status(int32_t index, int32_t& state) override
    {
        if (!CCD_GetMeasureStatus(index, &state)) return false;
        // A measurement that is over has put its samples into the server's buffer, which leaves
        // with the answer; the library's own copy of them (its 16-bit frame, as large as half the
        // samples) nobody asks for. It goes now, and the library forgets the server's buffer,
        // which the answer frees, so that nothing writes to it any more.
        if (state != CCD_STATE_RUNNING && known(index) && measured_[static_cast<size_t>(index)].exchange(false))
            CCD_ReleaseData(index);
        return true;
    }
    bool GetID(int32_t index, std::string& id) override
    {
        const char* text = nullptr;
        if (!CCD_GetSerialNum(index, &text) || !text || !*text) return false;
        id = text;
        return true;
    }

private:
    static bool known(int32_t index) { return index >= 0 && index < CCD_MAX_CAMERAS; }
    // A measurement was started on the camera, and its frame is still the library's.
    std::array<std::atomic<bool>, CCD_MAX_CAMERAS> measured_{};
};

std::string folderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string programFolder()
{
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? folderOf(std::string(path, static_cast<size_t>(n))) : std::string("./");
}

void log(const std::string& text)
{
    std::fprintf(stderr, "camserver: %s\n", text.c_str());
}

// Empty when the configuration can be read; else why not. A default one that does not exist
// leaves the defaults in force.
std::string unreadable(const std::string& path, bool named)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        if (!named && errno == ENOENT) return {};
        return std::string("cannot read the configuration ") + path + ": " + std::strerror(errno);
    }
    if (!S_ISREG(st.st_mode)) return "cannot read the configuration " + path + ": not a file";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string("cannot read the configuration ") + path + ": " + std::strerror(errno);
    char b;
    const bool readable = ::read(fd, &b, 1) >= 0;
    const int error = errno;
    ::close(fd);
    return readable ? std::string() : std::string("cannot read the configuration ") + path + ": " + std::strerror(error);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string config = programFolder() + "camserver.ini";
    bool named = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-c") == 0 && i + 1 < argc) {
            config = argv[++i];
            named = true;
        } else {
            std::fprintf(stderr, "usage: camserver [-c CONFIG]\n");
            return 2;
        }
    }
    if (std::string why = unreadable(config, named); !why.empty()) {
        log(why);
        return 1;
    }

    // A configuration that does not exist is read as empty, and then no message names it.
    const bool configRead = ::access(config.c_str(), F_OK) == 0;
    camremote::ServerOptions options;
    TIniFile ini(config);
    for (const std::string& key : ini.ReadSection("Server"))
        if (strcasecmp(key.c_str(), "Listen") != 0 && strcasecmp(key.c_str(), "Port") != 0 && strcasecmp(key.c_str(), "KeyFile") != 0)
            log(config + ": [Server] " + key + " is not a setting of the camera server (Listen, Port, KeyFile); it is ignored");
    auto invalid = [&](const std::string& key, const std::string& value, const std::string& why) {
        log(config + ": [Server] " + key + "=" + value + " " + why);
        return 1;
    };
    options.listen = ini.ReadString("Server", "Listen", "127.0.0.1");
    if (options.listen.empty()) return invalid("Listen", options.listen, "names no address");
    // 0 takes a free port, which the log tells.
    const std::string port = ini.ReadString("Server", "Port", std::to_string(camremote::kDefaultPort));
    if (!camremote::ParsePort(port, options.port)) return invalid("Port", port, "is not a port number (0..65535)");
    std::string keyFile = ini.ReadString("Server", "KeyFile", "");
    if (!keyFile.empty()) {
        if (keyFile[0] != '/') keyFile = folderOf(config) + keyFile;
        std::string error;
        if (!camremote::ReadKeyFile(keyFile, options.key, &error)) {
            log(config + ": [Server] KeyFile: " + error);
            return 1;
        }
    }
    options.log = log;
    // A server that can take no connection any more stops with a failure, rather than look alive.
    options.failed = [] { ::kill(::getpid(), SIGUSR1); };

    // Signals are taken by sigwait below, not by whichever thread they land on.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Every connection takes a descriptor: as many as this computer allows, so that the bound on
    // connections without a proof of the key can be as high as it is meant to be.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    LibraryBackend backend;
    if (!backend.Init()) log("no camera found yet; a client's initialisation looks again");
    camremote::CameraServer server(backend, options);
    std::string error;
    if (!server.Start(&error)) {
        log(error + " (" + (configRead ? config + ": [Server] " : std::string("no configuration was read, the defaults: ")) + "Listen=" + options.listen +
            " Port=" + port + ")");
        return 1;
    }
    int signal = 0;
    // SIGUSR1 from anyone but the server itself is no reason to stop.
    while (sigwait(&stopSignals, &signal) != 0 || (signal == SIGUSR1 && !server.Failed())) {
    }
    log(server.Failed() ? "stopping: the server can take no connection any more" : "stopping");
    server.Stop();
    return server.Failed() ? 1 : 0;
}
