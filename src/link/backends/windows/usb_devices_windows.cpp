#include "link/backends/windows/usb_devices_windows.h"

#include <windows.h>
#include <setupapi.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <cwchar>

#include "link/backends/windows/windows_backend.h"

namespace {

// {A5DCBF10-6530-11D2-901F-00C04FB951ED}: every USB device has one.
const GUID USB_DEVICE_INTERFACE_GUID = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

std::string narrow(const wchar_t* text) {
  std::string out;
  for (; *text != L'\0'; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

std::wstring device_property(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property) {
  wchar_t buffer[1024];
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyW(set, device, property, &type, reinterpret_cast<BYTE*>(buffer),
                                         sizeof buffer - sizeof(wchar_t), nullptr)) {
    return L"";
  }
  buffer[sizeof buffer / sizeof buffer[0] - 1] = L'\0';
  return buffer;  // for a list (REG_MULTI_SZ), its first entry
}

int hex_value(const wchar_t* at, int digits) {
  int value = 0;
  for (int i = 0; i < digits; ++i) {
    const wchar_t c = at[i];
    const int digit = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'a' && c <= L'f' ? c - L'a' + 10
                                                  : c >= L'A' && c <= L'F' ? c - L'A' + 10 : -1;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// "USB\VID_FFFF&PID_C0DE..." (a hardware or instance ID); false for any
// other form, and for a composite device's interface other than 0.
bool read_ids(const std::wstring& id, WindowsUsbDevice* device) {
  if (id.size() < 21 || _wcsnicmp(id.c_str(), L"USB\\VID_", 8) != 0 || _wcsnicmp(id.c_str() + 12, L"&PID_", 5) != 0) {
    return false;
  }
  const int vendor = hex_value(id.c_str() + 8, 4);
  const int product = hex_value(id.c_str() + 17, 4);
  if (vendor < 0 || product < 0) return false;
  const wchar_t* rest = id.c_str() + 21;
  if (_wcsnicmp(rest, L"&MI_", 4) == 0 && hex_value(rest + 4, 2) != 0) return false;
  device->vendor_id = static_cast<std::uint16_t>(vendor);
  device->product_id = static_cast<std::uint16_t>(product);
  return true;
}

// "{9A3F1C20-5B7E-4D2A-8C41-2E6F0B9D7A15}", as an INF writes it.
bool parse_guid(const wchar_t* text, GUID* guid) {
  if (std::wcslen(text) != 38 || text[0] != L'{' || text[37] != L'}' || text[9] != L'-' || text[14] != L'-' ||
      text[19] != L'-' || text[24] != L'-') {
    return false;
  }
  const int data1_high = hex_value(text + 1, 4), data1_low = hex_value(text + 5, 4);
  const int data2 = hex_value(text + 10, 4), data3 = hex_value(text + 15, 4);
  if (data1_high < 0 || data1_low < 0 || data2 < 0 || data3 < 0) return false;
  guid->Data1 = static_cast<unsigned long>(data1_high) << 16 | static_cast<unsigned long>(data1_low);
  guid->Data2 = static_cast<unsigned short>(data2);
  guid->Data3 = static_cast<unsigned short>(data3);
  const int offsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    const int byte = hex_value(text + offsets[i], 2);
    if (byte < 0) return false;
    guid->Data4[i] = static_cast<unsigned char>(byte);
  }
  return true;
}

// "Port_#0002.Hub_#0001"
void read_place(const std::wstring& location, WindowsUsbDevice* device) {
  unsigned port = 0, hub = 0;
  if (std::swscanf(location.c_str(), L"Port_#%4u.Hub_#%4u", &port, &hub) == 2 && port >= 1 && port <= 127 &&
      hub <= 255) {
    device->has_place = true;
    device->port = static_cast<std::uint8_t>(port);
    device->hub = static_cast<std::uint8_t>(hub);
  }
}

std::wstring instance_id_of(HDEVINFO set, SP_DEVINFO_DATA* device) {
  wchar_t id[512];
  if (!SetupDiGetDeviceInstanceIdW(set, device, id, sizeof id / sizeof id[0], nullptr)) return L"";
  return id;
}

// Calls found(path, owner's instance ID) for each present interface of a
// class until it returns true; returns what found returned last.
template <typename Found>
bool each_interface(const GUID& guid, Found found) {
  HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return false;
  bool done = false;
  SP_DEVICE_INTERFACE_DATA interface_data{};
  interface_data.cbSize = sizeof interface_data;
  for (DWORD i = 0; !done && SetupDiEnumDeviceInterfaces(set, nullptr, &guid, i, &interface_data); ++i) {
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &interface_data, nullptr, 0, &required, nullptr);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    std::vector<unsigned char> storage(required + sizeof(wchar_t), 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    SP_DEVINFO_DATA owner{};
    owner.cbSize = sizeof owner;
    if (!SetupDiGetDeviceInterfaceDetailW(set, &interface_data, detail, required, nullptr, &owner)) continue;
    done = found(std::wstring(detail->DevicePath), instance_id_of(set, &owner));
  }
  SetupDiDestroyDeviceInfoList(set);
  return done;
}

std::wstring interface_of(const GUID& guid, const std::string& instance_id) {
  std::wstring path;
  each_interface(guid, [&](const std::wstring& found, const std::wstring& owner) {
    if (_stricmp(narrow(owner.c_str()).c_str(), instance_id.c_str()) != 0) return false;
    path = found;
    return true;
  });
  return path;
}

// The interface classes an INF wrote for the device: DeviceInterfaceGUIDs
// (a list) or DeviceInterfaceGUID (one), under its Device Parameters key.
std::vector<GUID> interface_classes(const std::string& instance_id) {
  std::vector<GUID> classes;
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  if (set == INVALID_HANDLE_VALUE) return classes;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  const std::wstring wide(instance_id.begin(), instance_id.end());
  if (SetupDiOpenDeviceInfoW(set, wide.c_str(), nullptr, 0, &device)) {
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key != INVALID_HANDLE_VALUE) {
      for (const wchar_t* name : {L"DeviceInterfaceGUIDs", L"DeviceInterfaceGUID"}) {
        wchar_t value[1024] = {};
        DWORD size = sizeof value - 2 * sizeof(wchar_t);
        DWORD type = 0;
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS) continue;
        if (type != REG_MULTI_SZ && type != REG_SZ) continue;
        for (const wchar_t* text = value; *text != L'\0'; text += std::wcslen(text) + 1) {
          GUID guid;
          if (parse_guid(text, &guid)) classes.push_back(guid);
          if (type == REG_SZ) break;
        }
        if (!classes.empty()) break;
      }
      RegCloseKey(key);
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return classes;
}

}  // namespace

bool list_usb_devices(std::vector<WindowsUsbDevice>* devices) {
  std::vector<std::string> cable_instances;
  each_interface(CABLE_INTERFACE_GUID, [&](const std::wstring&, const std::wstring& owner) {
    cable_instances.push_back(narrow(owner.c_str()));
    return false;
  });
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return false;
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
    WindowsUsbDevice device;
    const std::wstring instance = instance_id_of(set, &info);
    // The hardware ID carries the IDs; the instance ID has them too.
    if (!read_ids(device_property(set, &info, SPDRP_HARDWAREID), &device) && !read_ids(instance, &device)) continue;
    read_place(device_property(set, &info, SPDRP_LOCATION_INFORMATION), &device);
    device.instance_id = narrow(instance.c_str());
    device.service = narrow(device_property(set, &info, SPDRP_SERVICE).c_str());
    for (const std::string& served : cable_instances) {
      if (_stricmp(served.c_str(), device.instance_id.c_str()) == 0) device.has_cable_interface = true;
    }
    devices->push_back(device);
  }
  SetupDiDestroyDeviceInfoList(set);
  return true;
}

bool bound_to_winusb(const WindowsUsbDevice& device) { return _stricmp(device.service.c_str(), "WinUSB") == 0; }

std::string bound_driver_words(const WindowsUsbDevice& device) {
  if (device.has_cable_interface) return "the cable's own driver";
  if (device.service.empty()) return "no driver";
  const char* const known[][2] = {
      {"WinUSB", "WinUSB"},
      {"libusbK", "libusbK"},
      {"libusb0", "libusb0"},
      {"USBSTOR", "USBSTOR (a storage driver)"},
      {"UASPStor", "UASPStor (a storage driver)"},
      {"usbser", "usbser (a serial driver)"},
      {"usbccgp", "usbccgp (the composite device driver)"},
  };
  for (const auto& entry : known) {
    if (_stricmp(device.service.c_str(), entry[0]) == 0) return entry[1];
  }
  return device.service;
}

std::wstring winusb_interface_path(const WindowsUsbDevice& device) {
  for (const GUID& guid : interface_classes(device.instance_id)) {
    std::wstring path = interface_of(guid, device.instance_id);
    if (!path.empty()) return path;
  }
  return interface_of(USB_DEVICE_INTERFACE_GUID, device.instance_id);
}

std::string usb_setting_value(const WindowsUsbDevice& device) {
  char text[32];
  if (device.has_place) {
    std::snprintf(text, sizeof text, "%04x:%04x@%u.%u", device.vendor_id, device.product_id,
                  static_cast<unsigned>(device.hub), static_cast<unsigned>(device.port));
  } else {
    std::snprintf(text, sizeof text, "%04x:%04x", device.vendor_id, device.product_id);
  }
  return text;
}
