// Cable discovery and pipe transfers over the cable's Windows driver.
//
// The driver registers a device interface of class CABLE_INTERFACE_GUID;
// the device path of the first present interface is opened once as the
// device, and pipe n of interface 0 is the file named
// "<device path>\if000pipe00n". Transfers are plain synchronous WriteFile
// and ReadFile calls on those handles. A run uses this way whenever such
// an interface is present (backend_list.cpp); otherwise WinUSB.
#include "link/backends/windows/windows_backend.h"

#include <windows.h>
#include <setupapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/backends/windows/windows_doctor.h"

// {28B0D529-C559-4697-BC5E-7E18A0DC629B}
const GUID CABLE_INTERFACE_GUID = {0x28B0D529, 0xC559, 0x4697, {0xBC, 0x5E, 0x7E, 0x18, 0xA0, 0xDC, 0x62, 0x9B}};

namespace {

const char* const PIPE_NAME_FORMAT = "%s\\if%03dpipe%03d";
constexpr int CABLE_INTERFACE_NUMBER = 0;

// Found once per run and kept until the process ends; nothing closes the
// device handle or frees the path.
char* device_path = nullptr;
HANDLE device_handle = INVALID_HANDLE_VALUE;

HANDLE open_cable_file(const char* name) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     0, nullptr);
}

// The device path of the first present interface of the cable's class, in
// storage of its own; nullptr when there is none or it cannot be read.
char* find_device_path() {
  HDEVINFO set = SetupDiGetClassDevsA(&CABLE_INTERFACE_GUID, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return nullptr;

  char* path = nullptr;
  SP_DEVICE_INTERFACE_DATA interface_data;
  std::memset(&interface_data, 0, sizeof interface_data);
  interface_data.cbSize = sizeof interface_data;
  if (SetupDiEnumDeviceInterfaces(set, nullptr, &CABLE_INTERFACE_GUID, 0, &interface_data)) {
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &interface_data, nullptr, 0, &required, nullptr);
    if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && required >= sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
      auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(std::malloc(required));
      if (detail != nullptr) {
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(set, &interface_data, detail, required, nullptr, nullptr)) {
          std::size_t length = strnlen(detail->DevicePath, required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath));
          path = static_cast<char*>(std::malloc(length + 1));
          if (path != nullptr) {
            std::memcpy(path, detail->DevicePath, length);
            path[length] = '\0';
          }
        }
        std::free(detail);
      }
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return path;
}

int windows_find_cable() {
  char* path = find_device_path();
  if (path == nullptr || path[0] == '\0') {
    std::free(path);
    return 1;
  }
  // A path whose pipe names would not fit the name buffer leads to no
  // usable pipe: treat the cable as not found rather than open cut names.
  char name[PIPE_NAME_SIZE];
  if (!format_pipe_name(name, path, 0)) {
    std::free(path);
    return 1;
  }
  HANDLE device = open_cable_file(path);
  if (device == INVALID_HANDLE_VALUE) {
    std::free(path);
    return 1;
  }
  device_path = path;
  device_handle = device;
  return 0;
}

PipeHandle windows_open_pipe(int pipe_number) {
  char name[PIPE_NAME_SIZE];
  if (device_path == nullptr || !format_pipe_name(name, device_path, pipe_number)) {
    return reinterpret_cast<PipeHandle>(INVALID_HANDLE_VALUE);
  }
  // As it comes: a failed open shows up as a failed transfer.
  return reinterpret_cast<PipeHandle>(open_cable_file(name));
}

void windows_prepare_pipe(PipeHandle pipe) {
  DWORD returned = 0;
  // The result and the count are not looked at.
  DeviceIoControl(reinterpret_cast<HANDLE>(pipe), IOCTL_PREPARE_PIPE, nullptr, 0, nullptr, 0, &returned, nullptr);
}

std::int64_t windows_write_pipe(PipeHandle pipe, const void* data, std::size_t length) {
  if (length > MAXDWORD) return -1;
  DWORD moved = 0;
  if (!WriteFile(reinterpret_cast<HANDLE>(pipe), data, static_cast<DWORD>(length), &moved, nullptr)) return -1;
  return moved;
}

std::int64_t windows_read_pipe(PipeHandle pipe, void* data, std::size_t length) {
  if (length > MAXDWORD) return -1;
  DWORD moved = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(pipe), data, static_cast<DWORD>(length), &moved, nullptr)) return -1;
  return moved;
}

const CableBackend windows_cable = {
    .name = "Windows driver",
    .find_cable = windows_find_cable,
    .open_pipe = windows_open_pipe,
    .prepare_pipe = windows_prepare_pipe,
    .write_pipe = windows_write_pipe,
    .read_pipe = windows_read_pipe,
    .explain_not_found = nullptr,
    .check_cable = check_windows_cable,
};

}  // namespace

bool format_pipe_name(char (&name)[PIPE_NAME_SIZE], const char* path, int pipe_number) {
  int written = std::snprintf(name, sizeof name, PIPE_NAME_FORMAT, path, CABLE_INTERFACE_NUMBER, pipe_number);
  return written > 0 && static_cast<std::size_t>(written) < sizeof name;
}

const CableBackend& windows_backend() { return windows_cable; }

bool cable_driver_present() {
  HDEVINFO set = SetupDiGetClassDevsA(&CABLE_INTERFACE_GUID, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return false;
  SP_DEVICE_INTERFACE_DATA interface_data;
  std::memset(&interface_data, 0, sizeof interface_data);
  interface_data.cbSize = sizeof interface_data;
  const bool present = SetupDiEnumDeviceInterfaces(set, nullptr, &CABLE_INTERFACE_GUID, 0, &interface_data);
  SetupDiDestroyDeviceInfoList(set);
  return present;
}

// `wrenlo doctor`: the present interfaces of the cable's class, as SetupAPI
// lists them. Neither the device nor a pipe is opened: opening them is the
// driver's business and reaches the device. When there is none but WinUSB
// reaches the cable, that is fine.
void report_cable_driver_interface(void (*report)(const CableCheck& check), bool winusb_reaches_cable) {
  static char finding[512];
  static char path[PIPE_NAME_SIZE * 4];
  CableCheck check{};
  check.check = "device_interface";
  check.subject = "the cable's device interface {28B0D529-C559-4697-BC5E-7E18A0DC629B}";
  check.finding = finding;
  HDEVINFO set = SetupDiGetClassDevsA(&CABLE_INTERFACE_GUID, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  DWORD present = 0;
  char* first = nullptr;
  if (set != INVALID_HANDLE_VALUE) {
    SP_DEVICE_INTERFACE_DATA interface_data;
    std::memset(&interface_data, 0, sizeof interface_data);
    interface_data.cbSize = sizeof interface_data;
    while (SetupDiEnumDeviceInterfaces(set, nullptr, &CABLE_INTERFACE_GUID, present, &interface_data)) ++present;
    SetupDiDestroyDeviceInfoList(set);
    if (present > 0) first = find_device_path();
  }
  char name[PIPE_NAME_SIZE];
  if (present == 0) {
    if (winusb_reaches_cable) {
      check.ok = true;
      std::snprintf(finding, sizeof finding, "none present; the cable is reached through WinUSB (below)");
    } else {
      std::snprintf(finding, sizeof finding, "none present");
      check.fix = "plug the cable in and install its driver (Device Manager lists it once the driver is in), or bind "
                  "WinUSB to the cable and set WRENLO_USB (see docs/windows.md)";
    }
  } else if (first == nullptr || first[0] == '\0') {
    std::snprintf(finding, sizeof finding, "%lu present, but its device path cannot be read",
                  static_cast<unsigned long>(present));
    check.fix = "reinstall the cable's driver";
  } else if (!format_pipe_name(name, first, 0)) {
    std::snprintf(finding, sizeof finding, "its device path is too long for the pipe names (%u characters at most)",
                  static_cast<unsigned>(PIPE_NAME_SIZE - 14));
    check.fix = "reinstall the cable's driver";
  } else {
    check.ok = true;
    std::snprintf(path, sizeof path, "%s", first);
    check.path = path;
    std::snprintf(finding, sizeof finding, "ok (%lu present; the first is used: %s)", static_cast<unsigned long>(present),
                  first);
  }
  std::free(first);
  report(check);
}

