#pragma once
#include <memory>

#include "Driver.h"
#include "LibUsbCalls.h"

namespace camlink {

// The back end for real cameras, over libusb-1.0.
std::shared_ptr<UsbDriver> MakeLibUsbDriver();
// The same over other calls than libusb's own (tests stand in for the USB stack this way).
std::shared_ptr<UsbDriver> MakeLibUsbDriver(std::shared_ptr<LibUsbCalls> calls);

}  // namespace camlink
