#include "LibUsbDriver.h"

namespace camlink {
namespace {

class LibUsbDriver final : public UsbDriver {
public:
    void Rescan() override {}
    std::unique_ptr<UsbDevice> Open(int) override { return nullptr; }
};

}  // namespace

std::shared_ptr<UsbDriver> MakeLibUsbDriver() { return std::make_shared<LibUsbDriver>(); }

}  // namespace camlink
