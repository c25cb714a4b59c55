#include "link/backends/windows/windows_doctor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "link/backends/cable_check_text.h"
#include "link/backends/libusb/usb_setting.h"
#include "link/backends/windows/usb_devices_windows.h"
#include "link/backends/windows/windows_backend.h"

namespace {

// A Windows device's place is its hub and port; whether it may be opened
// is not known without opening it.
void send(void (*report)(const CableCheck&), const char* name, bool ok, const CheckText& text,
          const WindowsUsbDevice* device = nullptr, bool named = false) {
  CheckedDevice checked{};
  if (device != nullptr) checked = {device->vendor_id, device->product_id, device->hub, device->port, -1};
  send_check(report, name, ok, text, device != nullptr ? &checked : nullptr, named);
}

// A device a cable without its own driver could be: bound to a generic USB
// driver, or to none. (Its endpoints cannot be read without opening it.)
bool could_be_the_cable(const WindowsUsbDevice& device) {
  if (device.service.empty() || device.has_cable_interface) return true;
  for (const char* generic : {"WinUSB", "libusbK", "libusb0"}) {
    if (_stricmp(device.service.c_str(), generic) == 0) return true;
  }
  return false;
}

std::string narrow_path(const std::wstring& path) {
  std::string out;
  for (wchar_t c : path) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

struct Seen {
  WindowsUsbDevice device;
  bool named = false;
  std::string interface_path;  // bound to WinUSB: its device interface, "" when none
};

const char* const BIND_WINUSB = "bind WinUSB to it (with a tool such as Zadig, or an INF), then replug the cable";

}  // namespace

void check_windows_cable(void (*report)(const CableCheck& check)) {
  const bool driver = cable_driver_present();
  const char* setting_text = std::getenv(USB_SETTING_VARIABLE);
  UsbCableSetting setting;
  const bool setting_valid = setting_text != nullptr && parse_usb_setting(setting_text, &setting);

  std::vector<WindowsUsbDevice> devices;
  const bool listed = list_usb_devices(&devices);
  std::vector<Seen> seen;
  bool reached = false;  // a named device bound to WinUSB, with its interface
  for (const WindowsUsbDevice& device : devices) {
    Seen one;
    one.device = device;
    one.named = setting_valid && (!setting.has_location || device.has_place) &&
                usb_device_matches(setting, device.vendor_id, device.product_id, device.hub, device.port);
    if (!one.named && !could_be_the_cable(device)) continue;
    if (bound_to_winusb(device)) one.interface_path = narrow_path(winusb_interface_path(device));
    reached = reached || (one.named && !one.interface_path.empty());
    seen.push_back(one);
  }

  report_cable_driver_interface(report, reached);

  CheckText text;
  text.subject = setting_text != nullptr ? std::string(USB_SETTING_VARIABLE) + "=" + setting_text
                                         : std::string(USB_SETTING_VARIABLE);
  const Seen* winusb_candidate = nullptr;
  std::size_t winusb_candidates = 0;
  for (const Seen& one : seen) {
    if (!one.interface_path.empty()) {
      if (winusb_candidate == nullptr) winusb_candidate = &one;
      ++winusb_candidates;
    }
  }
  const std::string how_to_name =
      winusb_candidates == 1
          ? "set WRENLO_USB=" + usb_setting_value(winusb_candidate->device) + " (the device bound to WinUSB below)"
          : "bind WinUSB to the cable (with a tool such as Zadig, or an INF) and set WRENLO_USB=vvvv:pppp to its IDs "
            "(Device Manager, Details, Hardware Ids: USB\\VID_vvvv&PID_pppp)";
  bool named_any = false;
  for (const Seen& one : seen) named_any = named_any || one.named;
  bool ok = true;
  if (setting_text == nullptr) {
    ok = driver;
    text.finding = driver ? "not set (not needed: the cable's driver is used)"
                          : "not set: the cable's driver is not installed, and WinUSB needs the cable's IDs";
    if (!driver) text.fix = how_to_name;
  } else if (!setting_valid) {
    ok = false;
    text.finding = "not of the form vvvv:pppp or vvvv:pppp@hub.port (hexadecimal IDs as in USB\\VID_vvvv&PID_pppp, "
                   "hub and port as Device Manager's Location Port_#pppp.Hub_#hhhh shows them)";
    text.fix = how_to_name;
  } else if (!listed) {
    ok = driver;
    text.finding = "ok as a setting; the USB devices could not be listed to find it";
  } else if (!named_any) {
    ok = driver;
    text.finding = "no USB device with these IDs is attached" +
                   std::string(driver ? " (not needed: the cable's driver is used)" : "");
    if (!driver) text.fix = "plug the cable in, or correct WRENLO_USB if Device Manager shows it with other IDs";
  } else {
    ok = reached || driver;
    text.finding = reached ? "ok (names a device bound to WinUSB, below)" : "names a device WinUSB cannot reach (below)";
    if (driver && !reached) text.finding += "; not needed: the cable's driver is used";
  }
  send(report, "usb_setting", ok, text);

  for (const Seen& one : seen) {
    const WindowsUsbDevice& device = one.device;
    text = CheckText{};
    text.subject = "USB device " + usb_setting_value(device) + " (" + device.instance_id + ")";
    const std::string driver_words = bound_driver_words(device);
    bool usable = false;
    if (device.has_cable_interface) {
      usable = true;
      text.finding = "ok (bound to the cable's own driver)";
    } else if (bound_to_winusb(device) && !one.interface_path.empty()) {
      usable = true;
      text.path = one.interface_path;
      text.finding = "ok (bound to WinUSB; " + one.interface_path + ")";
      if (!one.named) {
        text.finding = "bound to WinUSB; not named by WRENLO_USB";
        text.fix = "set WRENLO_USB=" + usb_setting_value(device) + " if it is the cable";
      }
    } else if (bound_to_winusb(device)) {
      text.finding = "bound to WinUSB, but it has no device interface";
      text.fix = "bind WinUSB to it again (Zadig, or an INF that names DeviceInterfaceGUIDs), then replug the cable";
    } else {
      text.finding = (one.named ? "found, but bound to " : "bound to ") + driver_words;
      text.fix = BIND_WINUSB;
      if (!one.named) text.finding += "; not named by WRENLO_USB";
    }
    // Only the devices the setting names can hold a run up, and only when
    // the driver is not there to be used instead.
    send(report, "usb_device", usable || !one.named || driver, text, &device, one.named);
  }
  if (!listed) {
    text = CheckText{};
    text.subject = "USB devices";
    text.finding = "SetupAPI could not list them";
    send(report, "usb_devices", driver, text);
  }
}
