// The USB devices Windows knows, as SetupAPI lists them, without opening
// any: their IDs and place, the driver bound to each, and the device
// interface a program opens to reach a device through WinUSB. Shared by
// the WinUSB backend and `wrenlo doctor`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WindowsUsbDevice {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  // The place as Device Manager's "Location" gives it, Port_#0002.Hub_#0001:
  // WRENLO_USB=vvvv:pppp@hub.port picks the device there.
  bool has_place = false;
  std::uint8_t hub = 0;
  std::uint8_t port = 0;
  std::string instance_id;  // USB\VID_FFFF&PID_C0DE\6&1A2B3C4D&0&2
  std::string service;      // the bound driver's service name; "" when none is bound
  bool has_cable_interface = false;  // the cable's own driver registered its interface for it
};

// The present devices of the USB enumerator that are whole devices or a
// composite device's interface 0 (other interfaces are not the cable).
// False when SetupAPI could not list them.
bool list_usb_devices(std::vector<WindowsUsbDevice>* devices);

// The bound driver in words: "WinUSB", "libusbK", "libusb0", "USBSTOR (a
// storage driver)", "usbser (a serial driver)", "no driver", "the cable's
// own driver", or the service name as it stands.
std::string bound_driver_words(const WindowsUsbDevice& device);

bool bound_to_winusb(const WindowsUsbDevice& device);

// The device interface path of a device bound to WinUSB: the first present
// interface of a class named in its registry (DeviceInterfaceGUIDs, or
// DeviceInterfaceGUID) that belongs to it, else its interface of
// GUID_DEVINTERFACE_USB_DEVICE. Empty when it has none.
std::wstring winusb_interface_path(const WindowsUsbDevice& device);

// The device as a WRENLO_USB value, "ffff:c0de@1.2" (no "@" part without a place).
std::string usb_setting_value(const WindowsUsbDevice& device);
