#pragma once
// The libusb functions the real-camera back end calls, behind one interface so that tests can
// stand in for the USB stack and its devices. The shipped library passes them straight to libusb.
// Transfers are allocated, filled and freed with libusb's own functions (they touch no device);
// everything that reaches a device or the kernel goes through here.
#include <libusb-1.0/libusb.h>

#include <memory>

namespace camlink {

class LibUsbCalls {
public:
    virtual ~LibUsbCalls() = default;

    virtual int Init(libusb_context** context) = 0;
    virtual void Exit(libusb_context* context) = 0;
    virtual int HandleEvents(libusb_context* context, timeval* timeout) = 0;

    virtual ssize_t GetDeviceList(libusb_context* context, libusb_device*** list) = 0;
    virtual void FreeDeviceList(libusb_device** list) = 0;
    virtual int GetDeviceDescriptor(libusb_device* device, libusb_device_descriptor* descriptor) = 0;
    virtual int GetActiveConfigDescriptor(libusb_device* device, libusb_config_descriptor** config) = 0;
    virtual void FreeConfigDescriptor(libusb_config_descriptor* config) = 0;
    virtual uint8_t GetBusNumber(libusb_device* device) = 0;
    virtual int GetPortNumbers(libusb_device* device, uint8_t* ports, int length) = 0;
    virtual uint8_t GetDeviceAddress(libusb_device* device) = 0;

    virtual int Open(libusb_device* device, libusb_device_handle** handle) = 0;
    virtual void Close(libusb_device_handle* handle) = 0;
    virtual int SetAutoDetachKernelDriver(libusb_device_handle* handle, int enable) = 0;
    virtual int ClaimInterface(libusb_device_handle* handle, int interface) = 0;
    virtual int ReleaseInterface(libusb_device_handle* handle, int interface) = 0;
    virtual int SetInterfaceAltSetting(libusb_device_handle* handle, int interface, int alternate) = 0;
    virtual int ClearHalt(libusb_device_handle* handle, unsigned char endpoint) = 0;

    virtual int SubmitTransfer(libusb_transfer* transfer) = 0;
    virtual int CancelTransfer(libusb_transfer* transfer) = 0;
};

// The calls of the libusb-1.0 library itself.
std::shared_ptr<LibUsbCalls> RealLibUsbCalls();

}  // namespace camlink
