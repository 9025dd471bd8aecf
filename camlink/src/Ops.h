#pragma once
// Operations that the library's parts share.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Driver.h"
#include "Library.h"

namespace camlink {

inline CameraSlot& SlotAt(int32_t index) { return Lib().Slots[static_cast<size_t>(index)]; }

// Controller types 1..6 are the ones the library can measure with; a camera of another type is
// identified but every measuring call refuses it.
inline bool KnownController(const CameraSlot& slot) { return slot.ControllerType >= 1 && slot.ControllerType <= 6; }

// Opens the slot's driver instance; null when it cannot be opened.
std::unique_ptr<UsbDevice> OpenInstance(int32_t instance);

// A vendor command to a camera: request byte and 16-bit value, index 0; a one-byte reply at high
// speed, none at full speed. False for a missing device.
bool SendCameraCommand(const CameraSlot& slot, UsbDevice* device, uint8_t request, uint16_t value);
// The same for the auxiliary I/O device, with an index and no reply.
bool SendAuxCommand(UsbDevice* device, uint8_t request, uint16_t value, uint16_t index);

// Strip readout: an area sensor that can read strips, in area mode 3.
bool InStripMode(const CameraSlot& slot);
// The summed width of the strips.
int32_t StripWidth(const CameraSlot& slot);
// StripDefectMask: which pixels of a strip line are defective; built when a measurement is
// prepared, so that the measurement reads it while the host may ask for the width.
void BuildStripDefectMask(CameraSlot& slot);
// Active pixels of a line: TotalPixels less the dummies.
int32_t ActivePixels(const CameraSlot& slot);
// Whether a strip can join `existing` (bounds, count, rows shared with none).
bool StripAcceptable(const CameraSlot& slot, const CCDStrip* existing, int32_t count, const CCDStrip& strip);
// The strips sorted by Top (stable: a strip passes its neighbour only when strictly above it).
std::vector<CCDStrip> StripsByTop(const CameraSlot& slot);

// Identification.
bool ParseCameraId(CameraSlot& slot);
// Controller-specific resets; the retry lives in CCDUSB_CameraReset.
bool ResetController(int32_t index);

// Calibration files and decoding.
void ReadGainAndMap(CameraSlot& slot);
void ReadLineDefects(CameraSlot& slot);
void ReadCameraDefects(CameraSlot& slot);
void LoadFrontEndSettings(CameraSlot& slot);
void DecodePixelsToResult(CameraSlot& slot, int32_t* buffer, size_t bufferLength, int32_t column,
                          int32_t scan, int32_t width, uint16_t raw);
void DecodePixelsToFrame(CameraSlot& slot, uint16_t* buffer, size_t bufferLength, int32_t column,
                         int32_t scan, int32_t width, uint16_t raw);
// Corrects every scan of `buffer` (Scans x Pixels x Rows values) in place.
void CorrectDefects(CameraSlot& slot, int32_t* buffer, size_t bufferLength);

}  // namespace camlink
