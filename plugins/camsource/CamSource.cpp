// The camera source driver. It has no thread of its own: Start applies the settings, reports the
// synchronisation point from the caller's thread (so the record asks the host not to hold it at
// the start barrier) and starts a measurement in every controller; the host's status polls find
// out when they are done. Every callback happens inside Start, GetStatus or Stop.
#include "CamSource.h"

#include "CamDialogs.h"
#include "CommaText.h"
#include "Dialogs.h"
#include "KnownSettings.h"
#include "LumivaneFrame.h"
#include "PluginProfile.h"
#include "camlink/camlink.h"

#include <QString>
#include <QWidget>

#include <charconv>
#include <memory>
#include <new>

using namespace LumivaneFrame;

namespace {

ControllerRecord table[MaxControllers];
int count = 0;
bool configRead = false;      // the hardware file was read during this load
bool discoveryTried = false;  // discovery was tried during this load
bool opened = false;          // the controllers were opened: Close writes the user settings back
int32_t points[MaxControllers];
int32_t bits[MaxControllers];
char remoteInit[256];         // handed to the camera library for a remote server's initialisation
// Per controller: a measurement was started into its buffer and has been neither found complete
// nor ended by a reset, so the camera library's measuring thread may still be writing the buffer.
bool measuring[MaxControllers];

LMVNDEV_Callback callback = nullptr;
void* callbackUser = nullptr;

void send(int event)
{
    if (callback) callback(event, callbackUser);
}

// Ends the acquisition's link with the host: no event reaches it after this.
void forgetCallback()
{
    callback = nullptr;
    callbackUser = nullptr;
}

void errorBox(const std::string& text)
{
    MessageDlg(QString::fromStdString(DeviceMessage(text)), MsgType::Error, mbOK);
}

// What the camera library noted while it looked for cameras (a device it skipped and why), which
// it shows to nobody itself.
void libraryNotices()
{
    char text[4096] = {};
    if (CCD_GetLastMessage(text, sizeof text) && text[0])
        MessageDlg(QString::fromLocal8Bit(text), MsgType::Information, mbOK, nullptr, DeviceName);
}

// An item of a comma-text entry read as a decimal integer; 0 when it is not one.
int itemInt(const std::string& s)
{
    int v = 0;
    const char* b = s.data();
    const char* e = b + s.size();
    if (b != e && *b == '+') ++b;
    auto [p, ec] = std::from_chars(b, e, v);
    return ec == std::errc() && p == e && b != e ? v : 0;
}

std::string key(const char* stem, int i)
{
    return stem + std::to_string(i);
}

// The controller generation written in an identification, or 0.
int controllerTypeOf(const std::string& id)
{
    if (id.size() != CCD_ID_LENGTH) return 0;
    std::string field = id.substr(CCD_ID_CONTROLLER_POS - 1, CCD_ID_CONTROLLER_LEN);
    return itemInt(field);
}

// What the library tells about a camera that this driver cannot take from its record alone: the
// driver reads one line per measurement into its buffer and starts measurements without waiting.
// An area sensor would fill more than the line, a remote camera measures only synchronously, and
// a generation-5 line camera cannot be started without waiting.
bool drivable(int index, const std::string& id)
{
    CCDExtendParameters ext{};
    if (!CCD_GetExtendParameters(index, &ext) || ext.Rows != 1) return false;
    CCDBool remote = 0;
    if (!CCD_IsRemote(index, &remote) || remote) return false;
    return controllerTypeOf(id) != 5;
}

bool matchControllers()
{
    if (count == 0) return false;
    int32_t found = 0;
    if (!CCD_Init(nullptr, remoteInit, &found)) return false;
    for (int i = 0; i < count; ++i) table[i].index = -1;
    for (int i = 0; i < count; ++i) {
        ControllerRecord& c = table[i];
        int32_t index = -1;
        CCDParameters p{};
        if (!CCD_GetID(c.id.c_str(), &index) || !CCD_GetParameters(index, &p)) return false;
        if (p.AdcBits != c.adcBits || p.Pixels != c.pixels || p.Scans != c.scans || p.Clock != c.clock) return false;
        if (!drivable(index, c.id)) return false;
        // One camera cannot serve two controllers: both would measure into one camera, whose
        // measurement writes the buffer of whichever was handed over last.
        for (int j = 0; j < i; ++j)
            if (table[j].index == index) {
                errorBox("Invalid parameters for " + key("Ctrlr", i) + " !");
                return false;
            }
        c.index = index;
    }
    return true;
}

// Ends the measurement of controller i with the camera library's reset, which returns only once
// the library's measuring thread is gone.
bool resetController(int i)
{
    if (!CCD_CameraReset(table[i].index)) return false;
    measuring[i] = false;
    return true;
}

// Frees the buffers, each only once no measurement can write it any more. A controller whose
// measurement cannot be ended keeps its buffer, unowned, for the rest of the process.
void releaseBuffers()
{
    static auto* const abandoned = new std::vector<std::vector<int32_t>>;
    for (int i = 0; i < MaxControllers; ++i) {
        ControllerRecord& c = table[i];
        if (measuring[i] && !resetController(i)) {
            abandoned->push_back(std::move(c.buffer));
            measuring[i] = false;
        }
        c.buffer.clear();
        c.buffer.shrink_to_fit();
    }
}

// Sets the status of a failed step and gives it back.
LmvnDevStatus fail(LmvnDevStatus s)
{
    SetStatus(s);
    return s;
}

LmvnDevStatus startControllers()
{
    if (count == 0) return Status();
    // Settings may have changed the controllers' state since the first apply: a failure here
    // fails the start.
    LmvnDevStatus s = ApplyControllerSettings();
    if (s != LMVNDEV_STATUS_OK) return s;
    for (int i = 0; i < count; ++i) {
        ControllerRecord& c = table[i];
        if (!CCD_HitTest(c.index)) return fail(LMVNDEV_STATUS_CONFIG_CHANGED);
        if (!CCD_InitMeasuringData(c.index, c.buffer.data())) return fail(LMVNDEV_STATUS_BAD_RESPONSE);
    }
    for (int i = 0; i < count; ++i) {
        if (CCD_StartMeasuring(table[i].index)) {
            measuring[i] = true;
            continue;
        }
        // No acquisition runs after a failed start: the controllers already started are stopped.
        for (int j = 0; j < i; ++j) resetController(j);
        return fail(LMVNDEV_STATUS_BAD_RESPONSE);
    }
    SetStatus(LMVNDEV_STATUS_BUSY);
    return LMVNDEV_STATUS_BUSY;
}

// Asks every controller how its measurement goes; status 0 once all are complete. A measurement
// that ended in failure (neither running nor complete) fails the acquisition.
void pollControllers()
{
    if (count == 0) return;
    bool allDone = true;
    for (int i = 0; i < count; ++i) {
        ControllerRecord& c = table[i];
        int32_t state = 0;
        if (!CCD_HitTest(c.index)) {
            SetStatus(LMVNDEV_STATUS_CONFIG_CHANGED);
            return;
        }
        if (!CCD_GetMeasureStatus(c.index, &state) || (state != CCD_STATE_RUNNING && state != CCD_STATE_READY)) {
            SetStatus(LMVNDEV_STATUS_BAD_RESPONSE);
            return;
        }
        if (state != CCD_STATE_READY) allDone = false;
    }
    if (!allDone) return;
    for (bool& m : measuring) m = false;
    SetStatus(LMVNDEV_STATUS_OK);
}

void stopControllers()
{
    for (int i = 0; i < count; ++i) {
        ControllerRecord& c = table[i];
        if (!CCD_HitTest(c.index)) {
            SetStatus(LMVNDEV_STATUS_CONFIG_CHANGED);
            return;
        }
        if (!resetController(i)) {
            SetStatus(LMVNDEV_STATUS_BAD_RESPONSE);
            return;
        }
    }
    SetStatus(LMVNDEV_STATUS_OK);
    ApplyControllerSettings();
}

} // namespace

void ControllerRecord::SetDefaultSettings()
{
    outputSync = 0;
    external = 0;
    exposure = DefaultExposure;
    highSensitivity = 0;
}

bool ControllerRecord::Qualifies() const
{
    return scans == 1 && channels == 1 && pixels >= 2 && pixels <= 19999 && adcBits >= 1 && adcBits <= 32 &&
           clock <= 29999;
}

int ClampExposure(int ms)
{
    return ms < MinExposure ? MinExposure : ms > MaxExposure ? MaxExposure : ms;
}

ControllerRecord* Controllers()
{
    return table;
}

int ControllerCount()
{
    return count;
}

std::string DeviceMessage(const std::string& text)
{
    return std::string(DeviceName) + ":\n" + text;
}

void ClearControllerTable()
{
    releaseBuffers();
    for (ControllerRecord& c : table) {
        c.index = -1;
        c.id.clear();
        c.scans = c.pixels = c.channels = c.adcBits = c.clock = 0;
        c.SetDefaultSettings();
    }
    count = 0;
    for (int i = 0; i < MaxControllers; ++i) points[i] = bits[i] = 0;
}

void ReadHardwareConfig()
{
    if (configRead) return;
    configRead = true;
    ClearControllerTable();
    int n = HwReadInt(HwSection, "NCtrlrs", 0);
    if (n < 0 || n > MaxControllers) n = 0;
    count = n;
    for (int i = 0; i < n; ++i) {
        std::vector<std::string> items = CommaTextSplit(HwReadString(HwSection, key("Ctrlr", i).c_str(), 512, ""));
        if (items.size() < 6) {
            count = 0;
            break;
        }
        ControllerRecord& c = table[i];
        c.id = items[0];
        c.scans = itemInt(items[1]);
        c.pixels = itemInt(items[2]);
        c.channels = itemInt(items[3]);
        c.adcBits = itemInt(items[4]);
        c.clock = itemInt(items[5]);
        if (!c.Qualifies()) {
            errorBox("Error in hardware configuration file!");
            count = 0;
            break;
        }
        points[i] = c.pixels / c.channels;
        bits[i] = c.adcBits;
    }
    if (count == 0) ClearControllerTable();
}

void WriteControllerCount()
{
    HwWriteSection(HwSection, {{"NCtrlrs", std::to_string(count)}});
}

void WriteHardwareConfig()
{
    // The whole list in one replacement of the file: a file cut between two of its keys would
    // name fewer controllers than were chosen.
    std::vector<std::pair<std::string, std::string>> entries{{"NCtrlrs", std::to_string(count)}};
    for (int i = 0; i < count; ++i) {
        const ControllerRecord& c = table[i];
        entries.emplace_back(key("Ctrlr", i),
                             CommaTextJoin({c.id, std::to_string(c.scans), std::to_string(c.pixels),
                                            std::to_string(c.channels), std::to_string(c.adcBits),
                                            std::to_string(c.clock)}));
    }
    HwWriteSection(HwSection, entries);
}

bool EnsureConfiguration()
{
    ReadHardwareConfig();
    if (count > 0) return true;
    if (discoveryTried) return false;
    discoveryTried = true;
    return DiscoverControllers();
}

bool DiscoverControllers()
{
    if (count > 0) return true;
    static const char* notFound = "No CCD controllers found on your system!\nUnable to configure driver.\n"
                                  "Please connect controller(s) to USB socket(s)\nand restart software.";
    int32_t found = 0;
    if (!CCD_Init(nullptr, remoteInit, &found)) {
        errorBox(notFound);
        libraryNotices();
        return false;
    }
    std::vector<ControllerRecord> candidates;
    for (int index = 0; index < MaxControllers; ++index) {
        const char* id = nullptr;
        CCDParameters p{};
        if (!CCD_HitTest(index) || !CCD_GetSerialNum(index, &id) || !id || !CCD_GetParameters(index, &p)) continue;
        ControllerRecord c;
        c.index = index;
        c.id = id;
        c.scans = p.Scans;
        c.pixels = p.Pixels;
        c.channels = 1;
        c.adcBits = p.AdcBits;
        c.clock = p.Clock;
        if (c.Qualifies() && drivable(index, c.id)) candidates.push_back(std::move(c));
    }
    if (candidates.empty()) {
        errorBox(notFound);
        libraryNotices();
        return false;
    }
    int n = static_cast<int>(candidates.size());
    if (!TConfigDialog::Execute(candidates, n)) {
        errorBox("Configuration procedure canceled!\nUnable to configure driver.\nRestart software to try again.");
        return false;
    }
    if (n == 0) {
        errorBox("No CCD controllers was selected!\nUnable to configure driver.\nRestart software to try again.");
        return false;
    }
    ClearControllerTable();
    count = n;
    for (int i = 0; i < n; ++i) {
        table[i] = candidates[static_cast<size_t>(i)];
        table[i].index = -1;  // matched again when the driver opens
        points[i] = table[i].pixels / table[i].channels;
        bits[i] = table[i].adcBits;
    }
    WriteHardwareConfig();
    return true;
}

namespace {

// The user settings as this instance read them at the opening or last wrote them.
KnownUserSettings knownSettings;

// An entry is changed when its numbers are, as the driver reads them, not the way they are written:
// "50, 0, 1, 1" holds what "50,0,1,1" does. What the driver does to a number it reads (an exposure
// brought into its range, a flag taken as set) is a change. The values' text is the one the
// driver writes; an entry that holds no settings is its own text.
std::string countValue(const std::string& text)
{
    int n = 0;
    return ProfileIntOf(text, n) ? std::to_string(n) : text;
}

std::string controllerValue(const std::string& text)
{
    const std::vector<std::string> items = CommaTextSplit(text);
    if (items.size() < 4) return text;
    return CommaTextJoin({std::to_string(itemInt(items[0])), std::to_string(itemInt(items[1])),
                          std::to_string(itemInt(items[2])), std::to_string(itemInt(items[3]))});
}

} // namespace

void ReadControllerSettings()
{
    knownSettings.Clear();
    knownSettings.Read("NCtrlrs", 128, countValue);
    for (int i = 0; i < count; ++i) knownSettings.Read(key("Ctrlr", i), 128, controllerValue);
    int n = UserReadInt("NCtrlrs", 0);
    if (n <= 0) return;
    if (n > count) n = count;
    for (int i = 0; i < n; ++i) {
        std::vector<std::string> items = CommaTextSplit(UserReadString(key("Ctrlr", i).c_str(), 128, ""));
        if (items.size() < 4) break;
        ControllerRecord& c = table[i];
        c.exposure = ClampExposure(itemInt(items[0]));
        c.external = itemInt(items[1]) ? 1 : 0;
        c.outputSync = itemInt(items[2]) ? 1 : 0;
        c.highSensitivity = itemInt(items[3]) ? 1 : 0;
    }
}

void WriteControllerSettings()
{
    // Only what changed since the settings were read or written: this runs at every start of an
    // acquisition, and autorun starts several a second. A list of another length is written whole.
    std::vector<std::pair<std::string, std::string>> entries{{"NCtrlrs", std::to_string(count)}};
    for (int i = 0; i < count; ++i) {
        const ControllerRecord& c = table[i];
        entries.emplace_back(key("Ctrlr", i), CommaTextJoin({std::to_string(c.exposure), std::to_string(c.external),
                                                             std::to_string(c.outputSync),
                                                             std::to_string(c.highSensitivity)}));
    }
    const std::vector<std::pair<std::string, std::string>> changed = knownSettings.Changed(entries);
    if (changed.empty()) return;
    const bool whole = changed.front().first == "NCtrlrs";
    if (!(whole ? UserWriteSection(entries) : UserWriteKeys(changed))) return;
    knownSettings.Clear();
    knownSettings.Stored(entries);
}

LmvnDevStatus ApplyControllerSettings()
{
    for (int i = 0; i < count; ++i) {
        ControllerRecord& c = table[i];
        CCDParameters p{};
        CCDExtendParameters ext{};
        if (!CCD_HitTest(c.index)) return fail(LMVNDEV_STATUS_CONFIG_CHANGED);
        if (!CCD_GetParameters(c.index, &p)) return fail(LMVNDEV_STATUS_BAD_RESPONSE);
        if (!CCD_SetParameter(c.index, CCD_PARAM_EXPOSURE, static_cast<float>(c.exposure)))
            return fail(LMVNDEV_STATUS_BAD_RESPONSE);
        const int sync = c.external ? 2 : c.outputSync ? 4 : 1;
        if (!CCD_SetParameter(c.index, CCD_PARAM_SYNC_MODE, static_cast<float>(sync))) return fail(LMVNDEV_STATUS_BAD_RESPONSE);
        if (!CCD_GetExtendParameters(c.index, &ext)) return fail(LMVNDEV_STATUS_BAD_RESPONSE);
        if ((ext.Capabilities & CCD_CAP_HIGH_SENSITIVITY) &&
            !CCD_SetParameter(c.index, CCD_PARAM_HIGH_SENSITIVITY, static_cast<float>(c.highSensitivity)))
            return fail(LMVNDEV_STATUS_BAD_RESPONSE);
    }
    WriteControllerSettings();
    return LMVNDEV_STATUS_OK;
}

void ResetCamSourceForTesting()
{
    ClearControllerTable();
    knownSettings.Clear();
    configRead = false;
    discoveryTried = false;
    opened = false;
    forgetCallback();
}

namespace LumivaneDevice {

uint32_t DefaultFlags()
{
    return LMVNDEV_FLAG_NO_SYNC_WAIT;
}

void FillInfo(LibInfo& info)
{
    if (!EnsureConfiguration()) return;
    info.name = DeviceName;
    info.channels = count;
    info.points = points;
    info.bits = bits;
    info.flags |= LMVNDEV_FLAG_RECONFIGURABLE;
}

void Open()
{
    if (!matchControllers()) {
        SetStatus(LMVNDEV_STATUS_CONFIG_CHANGED);
        return;
    }
    for (int i = 0; i < count; ++i) {
        ControllerRecord& c = table[i];
        try {
            // The line and room to spare, as the library writes whole 32-bit samples.
            c.buffer.assign(static_cast<size_t>(c.pixels) + 64, 0);
        } catch (const std::bad_alloc&) {
            SetStatus(LMVNDEV_STATUS_OUT_OF_MEMORY);
            return;
        }
        if (!CCD_CameraReset(c.index)) {
            SetStatus(LMVNDEV_STATUS_BAD_RESPONSE);
            return;
        }
    }
    ReadControllerSettings();
    opened = true;
    SetStatus(LMVNDEV_STATUS_OK);
    SetApplyBeforeStart(true);
}

void Close()
{
    SetStatus(LMVNDEV_STATUS_NOT_INITIALIZED);
    forgetCallback();
    if (opened) WriteControllerSettings();
    opened = false;
    releaseBuffers();
}

LmvnDevStatus ResetDevice()
{
    Close();
    Open();
    return Status();
}

int Reconfigure()
{
    WriteControllerCount();
    // The host reloads the plug-in afterwards, but its library stays loaded: the next description
    // reads the file and looks for controllers as a fresh load of the library would.
    configRead = false;
    discoveryTried = false;
    return 1;
}

void ShowSetupDialog(QWidget* parent)
{
    if (count == 0) return;
    unsigned mask = 0;
    for (int i = 0; i < count; ++i) {
        CCDExtendParameters ext{};
        if (!CCD_GetExtendParameters(table[i].index, &ext)) {
            SetStatus(LMVNDEV_STATUS_BAD_RESPONSE);
            return;
        }
        if (ext.Capabilities & CCD_CAP_HIGH_SENSITIVITY) mask |= 1u << i;
    }
    {
        TSetupDialog dialog(parent);
        dialog.Execute(table, count, mask);
    }
    for (int i = 0; i < count; ++i) table[i].exposure = ClampExposure(table[i].exposure);
}

bool CopyChannel(int channel, double* buffer)
{
    if (channel < 0 || channel >= count) return false;
    const ControllerRecord& c = table[channel];
    if (c.buffer.size() < static_cast<size_t>(c.pixels)) return false;
    for (int i = 0; i < c.pixels; ++i) buffer[i] = c.buffer[static_cast<size_t>(i)];
    return true;
}

const char* NotInitializedError()
{
    return "Driver is not initialized.";
}

const char* NotInitializedHint()
{
    return "Install hardware and restart the program. Ask hardware\nvendor support if this error will appear again.";
}

LmvnDevStatus Start(LMVNDEV_Callback cb, void* user)
{
    if (Status() != LMVNDEV_STATUS_OK) return Status();
    if (ApplyBeforeStart()) {
        LmvnDevStatus s = ApplyControllerSettings();
        if (s != LMVNDEV_STATUS_OK) return s;
    }
    callback = cb;
    callbackUser = user;
    send(LMVNDEV_EVENT_SYNC);
    LmvnDevStatus s = startControllers();
    if (s != LMVNDEV_STATUS_OK && s != LMVNDEV_STATUS_BUSY) {
        SetStatus(s);
        send(LMVNDEV_EVENT_FAILED);
        forgetCallback();
        return s;
    }
    SetStatus(LMVNDEV_STATUS_BUSY);
    return LMVNDEV_STATUS_BUSY;
}

LmvnDevStatus GetStatus()
{
    if (Status() == LMVNDEV_STATUS_BUSY) {
        pollControllers();
        LmvnDevStatus s = Status();
        if (s != LMVNDEV_STATUS_BUSY) {
            send(s == LMVNDEV_STATUS_OK ? LMVNDEV_EVENT_DONE : LMVNDEV_EVENT_FAILED);
            forgetCallback();
        }
    }
    return Status();
}

LmvnDevStatus Stop()
{
    if (Status() == LMVNDEV_STATUS_BUSY) {
        pollControllers();
        if (Status() == LMVNDEV_STATUS_BUSY) {
            stopControllers();
            send(LMVNDEV_EVENT_STOPPED);
        }
        forgetCallback();
    }
    return Status();
}

} // namespace LumivaneDevice
