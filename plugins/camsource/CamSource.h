#pragma once
// The camera source driver: up to three camera controllers of the camera library, one channel each.
#include "Lumivane.h"

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int MaxControllers = 3;
inline constexpr int MinExposure = 7;
inline constexpr int MaxExposure = 28679;
inline constexpr int DefaultExposure = 100;
inline constexpr const char* DeviceName = "TervilCCD";
inline constexpr const char* HwSection = "Tervil CCD Hardware Configuration";

// One configured camera controller.
struct ControllerRecord {
    int index = -1;   // the camera library's index; -1 until matched
    std::string id;   // the controller's identification as the camera library reports it
    int scans = 0;
    int pixels = 0;
    int channels = 0;
    int adcBits = 0;
    int clock = 0;
    int outputSync = 0;  // "Internal with output sync"
    int external = 0;    // "External triggering"
    int exposure = DefaultExposure;  // ms
    int highSensitivity = 0;
    // The camera library fills it with 32-bit samples while it measures.
    std::vector<int32_t> buffer;

    void SetDefaultSettings();
    // Whether this driver can serve the controller: one scan, one channel, and a line that fits
    // the records the program takes (at least 2 and fewer than 20000 pixels, 1 to 32 bits, a
    // clock below 30000 kHz).
    bool Qualifies() const;
};

int ClampExposure(int ms);

// The controller table, in configuration order (shared with the dialogs).
ControllerRecord* Controllers();
int ControllerCount();

// Hardware configuration file and user settings.
void ClearControllerTable();
void ReadHardwareConfig();
void WriteHardwareConfig();
void WriteControllerCount();
bool EnsureConfiguration();
bool DiscoverControllers();
void ReadControllerSettings();
void WriteControllerSettings();
LmvnDevStatus ApplyControllerSettings();

// The text of the error boxes: the device's name, then the message.
std::string DeviceMessage(const std::string& text);

// Forgets what this load of the library has read and tried, as a fresh load would (tests).
void ResetCamSourceForTesting();
