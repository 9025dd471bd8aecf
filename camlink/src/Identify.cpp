// Finding the cameras: enumeration, identification, firmware download, reset and the lookups.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <strings.h>

#include "IntelHex.h"
#include "Measure.h"
#include "Ops.h"
#include "RemotePath.h"
#include "Sensors.h"

namespace camlink {

std::unique_ptr<UsbDevice> OpenInstance(int32_t instance) { return CurrentDriver()->Open(instance); }

bool SendCameraCommand(const CameraSlot& slot, UsbDevice* device, uint8_t request, uint16_t value)
{
    if (!device) return false;
    uint8_t reply = 0;
    std::span<uint8_t> out;
    if (slot.SpeedCode != 32) out = std::span<uint8_t>(&reply, 1);
    return device->VendorRequest(request, value, 0, out);
}

bool SendAuxCommand(UsbDevice* device, uint8_t request, uint16_t value, uint16_t index)
{
    return device && device->VendorRequest(request, value, index, {});
}

namespace {

constexpr const char* kFirmwareFile = "FX2_to_extsyncFIFO.hex";

struct Descriptor {
    uint8_t length, type;
    uint16_t release;
    uint8_t cls, subclass, protocol, maxPacket;
    uint16_t vendor, product;
};

Descriptor Parse(const std::array<uint8_t, 18>& d)
{
    auto w = [&](size_t i) { return static_cast<uint16_t>(d[i] | (d[i + 1] << 8)); };
    return {d[0], d[1], w(2), d[4], d[5], d[6], d[7], w(8), w(10)};
}

bool MatchesA(const Descriptor& d)
{
    return d.length == 18 && d.type == 1 && d.release == 0x0100 && d.cls == 0 && d.subclass == 0 &&
           d.protocol == 0 && d.maxPacket == 64 && d.vendor == 0x0547 && d.product == 0x1002;
}

bool MatchesCLoosely(const Descriptor& d)
{
    return d.length == 18 && d.type == 1 && d.release == 0x0200 && d.maxPacket == 64;
}

bool MatchesC(const Descriptor& d)
{
    return MatchesCLoosely(d) && d.cls == 0 && d.subclass == 0 && d.protocol == 0 && d.vendor == 0x0547 &&
           d.product == 0x1002;
}

bool Decimal(const std::string& id, int pos, int len, int32_t& value)
{
    value = 0;
    for (int i = 0; i < len; ++i) {
        char c = id[static_cast<size_t>(pos - 1 + i)];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// An ID the library can work with: exactly 31 characters whose numeric fields are decimal, with
// a clock above 0 (the exposure step is divided by it) and a sensor of the table.
bool UsableId(const std::string& id, std::string& why)
{
    if (id.size() != CCD_ID_LENGTH) {
        why = "is not " + std::to_string(CCD_ID_LENGTH) + " characters long";
        return false;
    }
    int32_t adc, clock, sensor, type;
    if (!Decimal(id, CCD_ID_ADC_BITS_POS, CCD_ID_ADC_BITS_LEN, adc) ||
        !Decimal(id, CCD_ID_CLOCK_POS, CCD_ID_CLOCK_LEN, clock) ||
        !Decimal(id, CCD_ID_SENSOR_POS, CCD_ID_SENSOR_LEN, sensor) ||
        !Decimal(id, CCD_ID_CONTROLLER_POS, CCD_ID_CONTROLLER_LEN, type)) {
        why = "has a field that is not a decimal number";
        return false;
    }
    if (clock == 0) {
        why = "gives a clock of 0 kHz";
        return false;
    }
    // The sensor decides the geometry of every measurement; without it there is nothing to read.
    if (!Sensor(sensor)) {
        why = "names the unknown sensor " + std::to_string(sensor);
        return false;
    }
    return true;
}

// What identification finds about one camera before it is given a slot.
struct Found {
    std::string Id;
    int32_t DriverInstance = 0;
    int32_t SpeedCode = 0;
    bool Remote = false;
};

bool ReadDescriptor(UsbDevice& device, Descriptor& d)
{
    std::array<uint8_t, 18> raw{};
    if (!device.ReadDeviceDescriptor(raw)) return false;
    d = Parse(raw);
    return true;
}

// Reads the firmware file and sends it into the controller at `instance`; nothing is sent when
// the file is missing or any record of it is wrong.
void DownloadFirmware(int32_t instance)
{
    const std::string path = Lib().HostFolder + kFirmwareFile;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        AddMessage("Firmware file " + path + " cannot be read; the controller on instance " +
                   std::to_string(instance) + " stays unprogrammed.");
        return;
    }
    auto image = std::make_unique<HexImage>();
    std::string error;
    if (ReadIntelHex(file, *image, false, error) < 0) {
        AddMessage("Firmware file " + path + ", " + error + "; nothing was sent to the controller.");
        return;
    }
    auto send = [&](auto&& request) {
        auto device = OpenInstance(instance);
        return device && request(*device);
    };
    if (!send([](UsbDevice& d) { return d.WriteResetRegister(1); })) return;
    for (const HexSegment& s : image->segments) {
        std::span<const uint8_t> bytes(image->bytes.data() + s.position, s.length);
        if (!send([&](UsbDevice& d) { return d.DownloadMemory(s.start, bytes); })) break;
    }
    send([](UsbDevice& d) { return d.WriteResetRegister(0); });
}

// Recognises the device at `instance`, loads firmware into an unprogrammed controller, and reads
// the camera's ID. The auxiliary I/O device is noted and takes no slot.
bool IdentifyCamera(std::unique_ptr<UsbDevice> device, int32_t instance, Found& found)
{
    Descriptor d{};
    if (!ReadDescriptor(*device, d)) return false;
    if (!MatchesA(d) && !MatchesCLoosely(d)) return false;
    if (d.release == 0x0100) {
        found.SpeedCode = 32;
    } else {
        found.SpeedCode = 256;
        if (d.vendor == 0x04B4 && d.product == 0x8613) {
            device.reset();
            DownloadFirmware(instance);
            CurrentClock()->Sleep(std::chrono::milliseconds(5000));
            device = OpenInstance(instance);
            if (!device || !ReadDescriptor(*device, d) || !MatchesC(d)) {
                AddMessage("The controller on instance " + std::to_string(instance) +
                           " did not come back as a camera after its firmware download.");
                return false;
            }
        } else if (d.vendor == 0x0547 && d.product == 0x1004) {
            std::lock_guard g(Lib().CameraLock);
            Lib().AuxDeviceInstance = instance;
            return false;
        } else if (!(d.vendor == 0x0547 && d.product == 0x1002)) {
            return false;
        }
    }
    std::array<uint8_t, 64> text{};
    size_t got = 0;
    if (!device->ReadStringDescriptor(3, 0, text, got)) return false;
    // The descriptor's own length says how long the text is; what did not fit the buffer is not
    // part of an ID, so a longer text is no ID.
    if (got < 2 || text[1] != 3 || text[0] < 2) return false;
    const size_t characters = (text[0] - 2u) / 2u;
    const size_t arrived = std::min(characters, (got - 2) / 2);
    std::string id;
    for (size_t i = 0; i < arrived; ++i) {
        const unsigned c = text[2 + 2 * i] | (text[3 + 2 * i] << 8);
        id.push_back(c == 0 || c > 0xFF ? '?' : static_cast<char>(c));
    }
    if (characters != CCD_ID_LENGTH || arrived < characters) {
        AddMessage("The camera on instance " + std::to_string(instance) + " sends an ID of " +
                   std::to_string(characters) + " characters, \"" + id + (arrived < characters ? "..." : "") +
                   "\", which " +
                   (characters != CCD_ID_LENGTH ? "is not " + std::to_string(CCD_ID_LENGTH) + " characters long"
                                                : std::string("arrived cut short")) +
                   ".");
        return false;
    }
    std::string why;
    if (!UsableId(id, why)) {
        AddMessage("The camera on instance " + std::to_string(instance) + " sends the ID \"" + id + "\", which " + why + ".");
        return false;
    }
    found.Id = id;
    found.DriverInstance = instance;
    return true;
}

std::string Serial(const std::string& id) { return id.size() >= 5 ? id.substr(id.size() - 5) : id; }

bool SerialLess(const Found& a, const Found& b)
{
    return strcasecmp(Serial(a.Id).c_str(), Serial(b.Id).c_str()) < 0;
}

}  // namespace

bool ParseCameraId(CameraSlot& s)
{
    if (s.Id.empty()) return false;
    CCDExtendParameters& r = s.Record;
    int32_t adc = 0, clock = 0, sensor = 0, type = 0;
    Decimal(s.Id, CCD_ID_ADC_BITS_POS, CCD_ID_ADC_BITS_LEN, adc);
    Decimal(s.Id, CCD_ID_CLOCK_POS, CCD_ID_CLOCK_LEN, clock);
    Decimal(s.Id, CCD_ID_SENSOR_POS, CCD_ID_SENSOR_LEN, sensor);
    Decimal(s.Id, CCD_ID_CONTROLLER_POS, CCD_ID_CONTROLLER_LEN, type);
    r.AdcBits = static_cast<uint32_t>(adc);
    r.Clock = clock;
    s.Sensor = sensor;
    s.ControllerType = type;

    const SensorInfo* info = Sensor(sensor);
    const int32_t pixels = info ? info->pixels : 0, rows = info ? info->rows : 0;
    r.Pixels = pixels;
    r.Rows = rows;
    s.TotalSamples = pixels * rows < 1 ? 3648 : pixels * rows;
    s.TotalPixels = pixels < 1 ? 3648 : pixels;
    s.SensorRows = rows;
    s.LeadingDummies = info ? info->leading : 0;
    s.TrailingDummies = info ? info->trailing : 0;
    if (s.LeadingDummies > 0 || s.TrailingDummies > 0) r.Pixels = ActivePixels(s);

    if (sensor == 8 || sensor == 9 || sensor == 10 || sensor == 18) ReadGainAndMap(s);
    if (IsLineSensor(sensor)) ReadLineDefects(s);
    r.Exposure = static_cast<float>(ExposureMinimum(s));
    if (type >= 4 && type <= 6) {
        static const int32_t frontEnd[] = {12, 14, 15, 16, 18, 21, 22, 23, 24};
        if (std::find(std::begin(frontEnd), std::end(frontEnd), sensor) != std::end(frontEnd))
            LoadFrontEndSettings(s);
    }
    r.Capabilities = info && type >= 1 && type <= 6 ? info->capabilities[type - 1] : 0;
    return true;
}

bool ResetController(int32_t index)
{
    CameraSlot& s = SlotAt(index);
    const int32_t type = s.ControllerType;
    if (type < 1 || type > 6) return false;
    auto device = OpenInstance(s.DriverInstance);
    s.MeasuringEnabled = false;
    // The continuous workers are joined before the library lock is taken: their completion
    // callbacks may call into the library.
    if (type == 6) StopContinuous(index, device.get());
    if (!s.Present || !device) return false;
    if (type >= 4 && s.IsoStreamRunning.exchange(false)) device->StopIsoStream();
    if (!SendCameraCommand(s, device.get(), 0xC9, 0)) return false;
    if (!device->AbortPipe(kDataPipe)) return false;
    // The aborted read has ended the measurement's thread, or will at its next look at
    // MeasuringEnabled; nothing may change under it before it is gone.
    EndWorker(s, device.get());
    // The frame of the abandoned measurement goes once nothing measures any more, and is freed
    // after the library lock is let go.
    std::vector<uint16_t> frame;
    // A synchronous measurement holds the library lock until it has ended. The rest of the
    // reset holds it too, so that no preparation or start comes between the end of the
    // measurements and the camera made ready.
    std::unique_lock locked(Lib().CameraLock, std::defer_lock);
    while (!locked.try_lock()) {
        device->AbortPipe(kDataPipe);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // What was started while the lock was awaited ends too; continuous workers set up meanwhile
    // are stopped here and joined by the next set-up.
    EndWorker(s, device.get());
    QuiesceContinuous(s, device.get());
    frame = s.TakeFrame();
    if (type >= 4 && s.IsoStreamRunning.exchange(false)) device->StopIsoStream();
    Clock& clock = *CurrentClock();
    clock.Sleep(std::chrono::milliseconds(500));
    bool result = false;
    bool piped = device->ResetPipe(kDataPipe);
    if (!piped) {
        clock.Sleep(std::chrono::milliseconds(500));
        piped = device->ResetPipe(kDataPipe);
    }
    if (piped) {
        s.MeasureState = CCD_STATE_READY;
        result = SendCameraCommand(s, device.get(), 0xC9, 0);
    }
    if ((type == 2 || type == 3) && IsStripCapable(s.Sensor))
        SendCameraCommand(s, device.get(), 0xC6, static_cast<uint16_t>(s.Record.AreaMode));
    return result;
}

}  // namespace camlink

using namespace camlink;

extern "C" {

CCDBool CCDUSB_Init(void* appWindow, void* remoteInit, int32_t* count)
try {
    LibraryState& lib = Lib();
    // The continuous workers are joined without the library lock: their completion callbacks may
    // call into the library.
    for (int32_t k = 0; k < CCD_MAX_CAMERAS; ++k) StopMeasurements(k);
    // The slots may hold other cameras afterwards: nothing measured before may be handed out then.
    CurrentRemotePath().BeginEnumeration();
    {
        // The frames, freed once the lock is let go.
        std::array<std::vector<uint16_t>, CCD_MAX_CAMERAS> frames;
        std::lock_guard g(lib.CameraLock);
        // What another thread started since ends under the lock that clears the slots, so that
        // no start comes between and nothing measures over a cleared slot.
        for (size_t k = 0; k < lib.Slots.size(); ++k) {
            CameraSlot& s = lib.Slots[k];
            s.MeasuringEnabled = false;
            auto device = OpenInstance(s.DriverInstance);
            EndWorker(s, device.get());
            QuiesceContinuous(s, device.get());
            frames[k] = s.TakeFrame();
        }
        lib.AppWindow = appWindow;
        lib.HostFolder = lib.HostFolderOverride.empty() ? ExecutableFolder() : lib.HostFolderOverride;
        for (CameraSlot& s : lib.Slots) s.Clear();
    }
    ClearMessages();
    auto driver = CurrentDriver();
    driver->Rescan();
    if (const std::string notice = driver->Notice(); !notice.empty()) AddMessage(notice);

    bool result = false;
    int32_t found = 0;  // the enumeration's count, which a remote server may also see
    std::vector<Found> cameras;
    // A slot named after another computer asks that computer's server once. The server's camera
    // takes no driver instance of this computer: whether it answers or not, the instance is still
    // looked at for the slot that follows or, when the server failed, for this slot.
    std::array<bool, CCD_MAX_CAMERAS> remoteAsked{};
    for (int32_t i = 0; i < kMaxInstances; ++i) {
        const size_t slot = cameras.size();
        std::string machine;
        {
            std::lock_guard g(lib.CameraLock);
            machine = lib.RemoteNames[std::min(slot, lib.RemoteNames.size() - 1)];
        }
        Found f;
        bool present = false;
        if (slot < CCD_MAX_CAMERAS && !remoteAsked[slot] && strcasecmp(machine.c_str(), "LOCALHOST") != 0) {
            remoteAsked[slot] = true;
            RemoteIdentity r = CurrentRemotePath().Identify(static_cast<int>(slot), i, machine, remoteInit, found);
            if (r.remote) result = true;
            std::string why;
            present = r.remote && r.present && UsableId(r.id, why);
            if (r.present && !present)
                AddMessage("The remote camera on " + machine + " sends the ID \"" + r.id + "\", which " +
                           (why.empty() ? "is not usable" : why) + ".");
            f.Id = r.id;
            f.DriverInstance = i;
            f.Remote = true;
            --i;  // instance i comes round again
            if (!present) continue;
        } else if (auto device = driver->Open(i)) {
            present = IdentifyCamera(std::move(device), i, f);
        }
        if (!present) continue;
        result = true;
        if (slot >= CCD_MAX_CAMERAS) {
            AddMessage("A camera beyond the third (ID \"" + f.Id + "\") is ignored.");
            continue;
        }
        cameras.push_back(f);
        ++found;
    }

    // The search never came to a slot beyond the first it found no camera for, so a server named
    // for such a slot was not asked; without a word the host would see no camera and no reason.
    for (size_t slot = cameras.size() + 1; slot < CCD_MAX_CAMERAS; ++slot) {
        std::string machine;
        {
            std::lock_guard g(lib.CameraLock);
            machine = lib.RemoteNames[slot];
        }
        if (remoteAsked[slot] || strcasecmp(machine.c_str(), "LOCALHOST") == 0) continue;
        AddMessage("Remote camera " + machine + ": not asked, since it is named for slot " + std::to_string(slot) +
                   " and no camera was found for slot " + std::to_string(cameras.size()) +
                   ": the slots are filled in order, and the server named for a slot is asked once every slot "
                   "before it holds a camera");
    }

    std::stable_sort(cameras.begin(), cameras.end(), SerialLess);
    {
        std::lock_guard g(lib.CameraLock);
        for (size_t k = 0; k < cameras.size(); ++k) {
            CameraSlot& s = lib.Slots[k];
            s.Id = cameras[k].Id;
            s.DriverInstance = cameras[k].DriverInstance;
            s.SpeedCode = cameras[k].SpeedCode;
            s.Remote = cameras[k].Remote;
            s.Present = true;
            ParseCameraId(s);
        }
    }
    for (size_t k = 0; k < cameras.size(); ++k)
        if (!cameras[k].Remote) CCDUSB_CameraReset(static_cast<int32_t>(k));
    if (count) *count = static_cast<int32_t>(cameras.size());
    return result ? 1 : 0;
} CAMLINK_GUARD

CCDBool CCDUSB_HitTest(int32_t index)
try {
    if (!ValidIndex(index)) return 0;
    std::lock_guard g(Lib().CameraLock);
    CameraSlot& s = SlotAt(index);
    auto device = OpenInstance(s.DriverInstance);
    if (!s.Present || !device) return 0;
    std::array<uint8_t, 6> version{};
    if (device->ReadDriverVersion(version)) return 1;
    s.Present = false;
    return 0;
} CAMLINK_GUARD

CCDBool CCDUSB_CameraReset(int32_t index)
try {
    if (!ValidIndex(index)) return 0;
    if (ResetController(index)) return 1;
    CurrentClock()->Sleep(std::chrono::milliseconds(500));
    return ResetController(index) ? 1 : 0;
} CAMLINK_GUARD

CCDBool CCDUSB_GetSerialNum(int32_t index, const char** text)
try {
    if (!ValidIndex(index) || !text) return 0;
    std::lock_guard g(Lib().CameraLock);
    *text = SlotAt(index).Id.c_str();
    return 1;
} CAMLINK_GUARD

CCDBool CCDUSB_GetID(const char* id, int32_t* index)
try {
    if (!id || !index) return 0;
    std::lock_guard g(Lib().CameraLock);
    for (int32_t k = 0; k < CCD_MAX_CAMERAS; ++k) {
        const CameraSlot& s = SlotAt(k);
        if (s.Present && s.MeasureState == CCD_STATE_READY && s.Id == id) {
            *index = k;
            return 1;
        }
    }
    return 0;
} CAMLINK_GUARD

static CCDBool AuxCommand(uint8_t request, uint16_t value)
{
    int32_t instance;
    {
        std::lock_guard g(Lib().CameraLock);
        instance = Lib().AuxDeviceInstance;
    }
    auto device = OpenInstance(instance);
    return SendAuxCommand(device.get(), request, value, 0) ? 1 : 0;
}

CCDBool CCDUSB_SetPIN3(CCDBool on) try { return AuxCommand(0xC0, on ? 1 : 0); } CAMLINK_GUARD
CCDBool CCDUSB_SetPIN4(CCDBool on) try { return AuxCommand(0xC0, on ? 2 : 0); } CAMLINK_GUARD
CCDBool CCDUSB_SynchPIN(void) try { return AuxCommand(0xC1, 0); } CAMLINK_GUARD

CCDBool CCDUSB_GetISONPacketsRead(int32_t index, int32_t* count)
try {
    if (!ValidIndex(index) || !count) return 0;
    *count = SlotAt(index).IsoPacketsRead;
    return 1;
} CAMLINK_GUARD

}  // extern "C"
