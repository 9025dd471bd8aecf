/*
 * Real forwards each LibUsbCalls method to the matching libusb-1.0 function and returns that
 * function's result unchanged. RealLibUsbCalls hands it out behind the interface.
 */
#include "LibUsbCalls.h"

namespace camlink {
namespace {

class Real final : public LibUsbCalls {
public:
    int Init(libusb_context** context) override { return libusb_init(context); }
    void Exit(libusb_context* context) override { libusb_exit(context); }
    int HandleEvents(libusb_context* context, timeval* timeout) override
    {
        // With a null completion flag the call returns after one round of events or when `timeout`
        // runs out.
        return libusb_handle_events_timeout_completed(context, timeout, nullptr);
    }
    ssize_t GetDeviceList(libusb_context* context, libusb_device*** list) override
    {
        return libusb_get_device_list(context, list);
    }
    // The 1 makes libusb drop the list's reference to each device, so a device used later needs a
    // reference of its own, such as an open handle.
    void FreeDeviceList(libusb_device** list) override { libusb_free_device_list(list, 1); }
    int GetDeviceDescriptor(libusb_device* device, libusb_device_descriptor* descriptor) override
    {
        return libusb_get_device_descriptor(device, descriptor);
    }
    int GetActiveConfigDescriptor(libusb_device* device, libusb_config_descriptor** config) override
    {
        return libusb_get_active_config_descriptor(device, config);
    }
    void FreeConfigDescriptor(libusb_config_descriptor* config) override { libusb_free_config_descriptor(config); }
    uint8_t GetBusNumber(libusb_device* device) override { return libusb_get_bus_number(device); }
    // Returns the number of ports filled in, or LIBUSB_ERROR_OVERFLOW when `length` is too small
    // for the path.
    int GetPortNumbers(libusb_device* device, uint8_t* ports, int length) override
    {
        return libusb_get_port_numbers(device, ports, length);
    }
    uint8_t GetDeviceAddress(libusb_device* device) override { return libusb_get_device_address(device); }
    int Open(libusb_device* device, libusb_device_handle** handle) override { return libusb_open(device, handle); }
    void Close(libusb_device_handle* handle) override { libusb_close(handle); }
    int SetAutoDetachKernelDriver(libusb_device_handle* handle, int enable) override
    {
        // A nonzero `enable` has libusb detach a kernel driver when the interface is claimed and
        // reattach it on release; platforms without this return LIBUSB_ERROR_NOT_SUPPORTED.
        return libusb_set_auto_detach_kernel_driver(handle, enable);
    }
    int ClaimInterface(libusb_device_handle* handle, int interface) override
    {
        return libusb_claim_interface(handle, interface);
    }
    int ReleaseInterface(libusb_device_handle* handle, int interface) override
    {
        return libusb_release_interface(handle, interface);
    }
    int SetInterfaceAltSetting(libusb_device_handle* handle, int interface, int alternate) override
    {
        return libusb_set_interface_alt_setting(handle, interface, alternate);
    }
    int ClearHalt(libusb_device_handle* handle, unsigned char endpoint) override
    {
        return libusb_clear_halt(handle, endpoint);
    }
    int SubmitTransfer(libusb_transfer* transfer) override { return libusb_submit_transfer(transfer); }
    int CancelTransfer(libusb_transfer* transfer) override { return libusb_cancel_transfer(transfer); }
};

}  // namespace

// Real has no fields, so each new instance behaves like every other.
std::shared_ptr<LibUsbCalls> RealLibUsbCalls() { return std::make_shared<Real>(); }

}  // namespace camlink
