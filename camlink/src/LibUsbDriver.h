#pragma once
#include <memory>

#include "Driver.h"

namespace camlink {

// The back end for real cameras, over libusb-1.0.
std::shared_ptr<UsbDriver> MakeLibUsbDriver();

}  // namespace camlink
