#pragma once
// The frame every source-driver plug-in of ours is built on: it exports GetLibInfo and the eleven
// LMVNDEV_ operations, keeps the status byte, the host's profile and section, and does everything
// that does not depend on the device. The plug-in supplies the hooks declared below.
#include "Lumivane.h"

#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace LumivaneFrame {

// The status byte. Atomic: a plug-in's worker thread moves it while the host polls.
LmvnDevStatus Status();
void SetStatus(LmvnDevStatus status);

// The host's profile file (as the host passed it to Init, or null) and the plug-in's section in
// it (empty when not initialised).
const char* ProfileFile();
const char* Section();

// Set by a plug-in whose settings must reach the device before the next acquisition.
bool ApplyBeforeStart();
void SetApplyBeforeStart(bool apply);

// The plug-in's hardware configuration file: its own library path with the extension ".CFG";
// empty when the system cannot tell where the library is.
const std::string& ConfigPath();
// In place of the library's own path: for a frame linked into a program rather than a plug-in
// library (tests).
void SetConfigPath(const std::string& path);

// Settings in the host's profile, under the section given to Init. Before Init and after Done
// they read defaults and write nothing.
bool UserEraseSection();
bool UserReadBool(const char* key, bool def);
int UserReadInt(const char* key, int def);
double UserReadDouble(const char* key, double def);
std::string UserReadString(const char* key, size_t size, const char* def);
bool UserWriteBool(const char* key, bool value);
bool UserWriteInt(const char* key, int value, bool hex = false);
bool UserWriteDouble(const char* key, double value);
bool UserWriteString(const char* key, const char* text);
// The section rewritten whole with these entries; nothing is written when it holds them already.
bool UserWriteSection(const std::vector<std::pair<std::string, std::string>>& entries);
// These entries written into the section, its other keys kept, in one replacement of the file at
// most; nothing is written when it holds them already.
bool UserWriteKeys(const std::vector<std::pair<std::string, std::string>>& entries);

// Settings in the hardware configuration file.
bool HwEraseSection(const char* section);
bool HwReadBool(const char* section, const char* key, bool def);
int HwReadInt(const char* section, const char* key, int def);
double HwReadDouble(const char* section, const char* key, double def);
std::string HwReadString(const char* section, const char* key, size_t size, const char* def);
bool HwWriteBool(const char* section, const char* key, bool value);
bool HwWriteInt(const char* section, const char* key, int value, bool hex = false);
bool HwWriteDouble(const char* section, const char* key, double value);
bool HwWriteString(const char* section, const char* key, const char* text);
// The section rewritten whole with these entries, in one replacement of the file; nothing is
// written when it holds them already.
bool HwWriteSection(const char* section, const std::vector<std::pair<std::string, std::string>>& entries);

// True when `parent` is a live widget of this process's application.
bool IsWindow(void* parent);

} // namespace LumivaneFrame

// Hooks, defined by the plug-in.
namespace LumivaneDevice {

// Default flags of the record before FillInfo runs (the camera waits at no barrier).
uint32_t DefaultFlags();
// Sets name, channel count, points and bits, and any further flag bits.
void FillInfo(LibInfo& info);
// Opens the device and reads the settings; sets the status (0 on success).
void Open();
// Closes the device, saving its settings.
void Close();
// Brings the device back to a known state after the frame's Stop; returns the status.
LmvnDevStatus ResetDevice();
// Prepares a new hardware configuration after the frame's Stop; non-zero on success.
int Reconfigure();
// Shows the settings dialog modally over `parent`.
void ShowSetupDialog(QWidget* parent);
// Copies the channel's samples (the frame has checked status, channel and buffer); false when
// the samples cannot be had, and then nothing is written.
bool CopyChannel(int channel, double* buffer);
// The plug-in's own texts for status 255.
const char* NotInitializedError();
const char* NotInitializedHint();
// The acquisition operations, entirely the plug-in's own.
LmvnDevStatus Start(LMVNDEV_Callback callback, void* user);
LmvnDevStatus Stop();
LmvnDevStatus GetStatus();

} // namespace LumivaneDevice
