// The cable through WinUSB. The device is one of the USB devices SetupAPI
// lists, picked by WRENLO_USB (vvvv:pppp, or vvvv:pppp@hub.port) and bound
// to WinUSB; its device interface is opened with FILE_FLAG_OVERLAPPED, as
// WinUSB requires, and WinUsb_Initialize gives its interface 0. A pipe
// handle is the endpoint's address (its PipeId). Every transfer is one
// overlapped WinUsb_ReadPipe or WinUsb_WritePipe per step, waited for to
// its end: nothing here cancels or repeats a transfer once it is made, a
// Ctrl-C included (the console handler runs on a thread of its own).
//
// winusb.dll is loaded from the system folder only, when a device bound to
// WinUSB is about to be opened; so is every library loaded later.
#include "link/backends/windows/winusb_backend.h"

#include <windows.h>
#include <winusb.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "link/backends/libusb/usb_pipes.h"
#include "link/backends/libusb/usb_setting.h"
#include "link/backends/windows/usb_devices_windows.h"
#include "link/backends/windows/windows_doctor.h"

namespace {

// Libraries loaded after start-up come from the system folder only, never
// from the program's or the working folder. Runs before main: this file
// is always linked, as the backend list names its table.
const bool system_folder_only = SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != 0;

struct WinUsbCalls {
  decltype(&WinUsb_Initialize) initialize;
  decltype(&WinUsb_Free) free;
  decltype(&WinUsb_QueryInterfaceSettings) query_interface_settings;
  decltype(&WinUsb_QueryPipe) query_pipe;
  decltype(&WinUsb_SetPipePolicy) set_pipe_policy;
  decltype(&WinUsb_ResetPipe) reset_pipe;
  decltype(&WinUsb_WritePipe) write_pipe;
  decltype(&WinUsb_ReadPipe) read_pipe;
  decltype(&WinUsb_GetOverlappedResult) get_overlapped_result;
};

WinUsbCalls calls;
bool calls_loaded = false;

template <typename Call>
bool take(HMODULE library, const char* name, Call* call) {
  *call = reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  return *call != nullptr;
}

// False when winusb.dll is not in the system folder or lacks a call.
bool load_winusb() {
  if (calls_loaded) return true;
  HMODULE library = LoadLibraryExW(L"winusb.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr) return false;
  calls_loaded = take(library, "WinUsb_Initialize", &calls.initialize) && take(library, "WinUsb_Free", &calls.free) &&
                 take(library, "WinUsb_QueryInterfaceSettings", &calls.query_interface_settings) &&
                 take(library, "WinUsb_QueryPipe", &calls.query_pipe) &&
                 take(library, "WinUsb_SetPipePolicy", &calls.set_pipe_policy) &&
                 take(library, "WinUsb_ResetPipe", &calls.reset_pipe) &&
                 take(library, "WinUsb_WritePipe", &calls.write_pipe) &&
                 take(library, "WinUsb_ReadPipe", &calls.read_pipe) &&
                 take(library, "WinUsb_GetOverlappedResult", &calls.get_overlapped_result);
  return calls_loaded;
}

// Kept until the process ends; the system closes them then.
WINUSB_INTERFACE_HANDLE cable = nullptr;
HANDLE transfer_done = nullptr;  // the one event every transfer waits on
UsbPipeMap pipes;

enum WinUsbProblem {
  WINUSB_FOUND,
  WINUSB_SETTING_MISSING,
  WINUSB_SETTING_INVALID,
  WINUSB_LIST_FAILED,
  WINUSB_NO_MATCHING_DEVICE,
  WINUSB_BOUND_ELSEWHERE,  // found, but bound to another driver (or none)
  WINUSB_NO_INTERFACE,     // bound to WinUSB, but no device interface is present
  WINUSB_LIBRARY_MISSING,  // winusb.dll is not in the system folder
  WINUSB_IN_USE,           // another program holds the device
  WINUSB_FAILED,           // a call failed: step and the system's reason
  WINUSB_NOT_THE_CABLE,
};

struct NotFound {
  WinUsbProblem problem = WINUSB_SETTING_MISSING;
  const char* setting_text = nullptr;
  UsbCableSetting setting;
  WindowsUsbDevice device;  // from WINUSB_BOUND_ELSEWHERE on
  const char* step = nullptr;
  DWORD error = 0;
} not_found;

std::string system_reason(DWORD error) {
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.')) --length;
  if (length == 0) return "error " + std::to_string(error);
  return std::string(text, length);
}

bool device_matches(const UsbCableSetting& setting, const WindowsUsbDevice& device) {
  if (setting.has_location && !device.has_place) return false;
  return usb_device_matches(setting, device.vendor_id, device.product_id, device.hub, device.port);
}

void fail_with(WinUsbProblem problem, const char* step, DWORD error) {
  not_found.problem = problem;
  not_found.step = step;
  not_found.error = error;
}

UsbEndpointFields endpoint_of(const WINUSB_PIPE_INFORMATION& pipe) {
  UsbEndpointFields endpoint;
  endpoint.address = pipe.PipeId;
  endpoint.max_packet_size = pipe.MaximumPacketSize;
  switch (pipe.PipeType) {
    case UsbdPipeTypeBulk: endpoint.attributes = USB_TRANSFER_TYPE_BULK; break;
    case UsbdPipeTypeInterrupt: endpoint.attributes = USB_TRANSFER_TYPE_INTERRUPT; break;
    case UsbdPipeTypeIsochronous: endpoint.attributes = 0x01; break;
    default: endpoint.attributes = 0x00; break;
  }
  return endpoint;
}

// Interface 0, alternate setting 0, as WinUSB gives it: its endpoints by
// index, in descriptor order.
bool map_interface(WINUSB_INTERFACE_HANDLE handle) {
  USB_INTERFACE_DESCRIPTOR descriptor{};
  if (!calls.query_interface_settings(handle, 0, &descriptor)) {
    fail_with(WINUSB_FAILED, "WinUsb_QueryInterfaceSettings", GetLastError());
    return false;
  }
  UsbAltSettingFields alt;
  alt.interface_number = descriptor.bInterfaceNumber;
  alt.alternate_setting = descriptor.bAlternateSetting;
  for (UCHAR index = 0; index < descriptor.bNumEndpoints; ++index) {
    WINUSB_PIPE_INFORMATION pipe{};
    if (!calls.query_pipe(handle, 0, index, &pipe)) {
      if (GetLastError() == ERROR_NO_MORE_ITEMS) break;
      fail_with(WINUSB_FAILED, "WinUsb_QueryPipe", GetLastError());
      return false;
    }
    alt.endpoints.push_back(endpoint_of(pipe));
  }
  UsbInterfaceFields one_interface;
  one_interface.altsettings.push_back(alt);
  UsbPipeMap map;
  const UsbPipeMapResult mapped = map_cable_pipes({one_interface}, &map);
  if (mapped != USB_PIPES_OK) {
    not_found.problem = WINUSB_NOT_THE_CABLE;
    not_found.step = describe_pipe_map_result(mapped);
    return false;
  }
  pipes = map;
  return true;
}

bool open_device(const WindowsUsbDevice& device) {
  not_found.device = device;
  const std::wstring path = winusb_interface_path(device);
  if (path.empty()) {
    not_found.problem = WINUSB_NO_INTERFACE;
    return false;
  }
  if (!load_winusb()) {
    fail_with(WINUSB_LIBRARY_MISSING, "loading winusb.dll", GetLastError());
    return false;
  }
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    fail_with(error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? WINUSB_IN_USE : WINUSB_FAILED,
              "opening its device interface", error);
    return false;
  }
  WINUSB_INTERFACE_HANDLE handle = nullptr;
  if (!calls.initialize(file, &handle)) {
    fail_with(WINUSB_FAILED, "WinUsb_Initialize", GetLastError());
    CloseHandle(file);
    return false;
  }
  if (transfer_done == nullptr) transfer_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (transfer_done == nullptr) fail_with(WINUSB_FAILED, "CreateEvent", GetLastError());
  if (transfer_done == nullptr || !map_interface(handle)) {
    calls.free(handle);
    CloseHandle(file);
    return false;
  }
  cable = handle;
  not_found.problem = WINUSB_FOUND;
  return true;
}

int winusb_find_cable() {
  not_found = NotFound{};
  not_found.setting_text = std::getenv(USB_SETTING_VARIABLE);
  if (not_found.setting_text == nullptr) return 1;
  if (!parse_usb_setting(not_found.setting_text, &not_found.setting)) {
    not_found.problem = WINUSB_SETTING_INVALID;
    return 1;
  }
  std::vector<WindowsUsbDevice> devices;
  if (!list_usb_devices(&devices)) {
    fail_with(WINUSB_LIST_FAILED, "SetupDiGetClassDevs", GetLastError());
    return 1;
  }
  // Every matching device in SetupAPI's order; the first that opens is the
  // cable. When none does, the first one's reason is kept, one bound to
  // WinUSB before one that is not.
  not_found.problem = WINUSB_NO_MATCHING_DEVICE;
  NotFound first;
  bool failed_once = false;
  for (const WindowsUsbDevice& device : devices) {
    if (!device_matches(not_found.setting, device)) continue;
    NotFound attempt = not_found;
    if (bound_to_winusb(device)) {
      if (open_device(device)) return 0;
      attempt = not_found;
    } else {
      attempt.problem = WINUSB_BOUND_ELSEWHERE;
      attempt.device = device;
    }
    const bool better = !failed_once || (first.problem == WINUSB_BOUND_ELSEWHERE && attempt.problem != WINUSB_BOUND_ELSEWHERE);
    if (better) first = attempt;
    failed_once = true;
    not_found.problem = WINUSB_NO_MATCHING_DEVICE;
  }
  if (failed_once) not_found = first;
  return 1;
}

PipeHandle winusb_open_pipe(int pipe_number) {
  if (cable == nullptr) return -1;
  return pipe_handle_for(pipes, pipe_number);
}

// Clears the pipe's halt (and its data toggle) and sets every policy the
// transfers rely on, rather than trust the defaults: no time-out; no
// zero-length packet after a write that fills its last packet (none is
// sent for a transfer of 0 bytes either); a short packet ends a read, and
// a device that sends more than asked fails it. Results are not looked at.
void winusb_prepare_pipe(PipeHandle pipe) {
  if (cable == nullptr || pipe <= 0 || pipe > 0xFF) return;
  const auto id = static_cast<UCHAR>(pipe);
  calls.reset_pipe(cable, id);
  ULONG no_time_out = 0;
  calls.set_pipe_policy(cable, id, PIPE_TRANSFER_TIMEOUT, sizeof no_time_out, &no_time_out);
  UCHAR off = FALSE;
  calls.set_pipe_policy(cable, id, AUTO_CLEAR_STALL, sizeof off, &off);
  calls.set_pipe_policy(cable, id, RAW_IO, sizeof off, &off);
  if ((id & USB_ENDPOINT_IN) != 0) {
    calls.set_pipe_policy(cable, id, IGNORE_SHORT_PACKETS, sizeof off, &off);
    calls.set_pipe_policy(cable, id, ALLOW_PARTIAL_READS, sizeof off, &off);
  } else {
    calls.set_pipe_policy(cable, id, SHORT_PACKET_TERMINATE, sizeof off, &off);
  }
}

// One WinUSB transfer, waited for until it completes.
int winusb_step(const UsbEndpointFields& endpoint, std::uint8_t* data, int length, int* moved) {
  OVERLAPPED overlapped{};
  ResetEvent(transfer_done);
  overlapped.hEvent = transfer_done;
  const auto size = static_cast<ULONG>(length);
  const BOOL started = (endpoint.address & USB_ENDPOINT_IN) != 0
                           ? calls.read_pipe(cable, endpoint.address, data, size, nullptr, &overlapped)
                           : calls.write_pipe(cable, endpoint.address, data, size, nullptr, &overlapped);
  if (!started && GetLastError() != ERROR_IO_PENDING) return -1;
  DWORD done = 0;
  if (!calls.get_overlapped_result(cable, &overlapped, &done, TRUE)) return -1;
  *moved = static_cast<int>(done);
  return 0;
}

std::int64_t winusb_write_pipe(PipeHandle pipe, const void* data, std::size_t length) {
  const UsbEndpointFields* endpoint = cable != nullptr ? endpoint_for_transfer(pipes, pipe, false) : nullptr;
  if (endpoint == nullptr) return -1;
  // WinUSB takes one buffer type for both directions; a write only reads it.
  auto* bytes = const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(data));
  return transfer_in_steps(winusb_step, *endpoint, bytes, length);
}

std::int64_t winusb_read_pipe(PipeHandle pipe, void* data, std::size_t length) {
  const UsbEndpointFields* endpoint = cable != nullptr ? endpoint_for_transfer(pipes, pipe, true) : nullptr;
  if (endpoint == nullptr) return -1;
  return transfer_in_steps(winusb_step, *endpoint, static_cast<std::uint8_t*>(data), length);
}

void winusb_explain_not_found() {
  const std::string device = usb_setting_value(not_found.device);
  std::string line;
  switch (not_found.problem) {
    case WINUSB_FOUND:
      return;
    case WINUSB_SETTING_MISSING:
      line = "wrenlo: the cable's driver is not installed and WRENLO_USB is not set: install the driver, or bind "
             "WinUSB to the cable and set WRENLO_USB to its IDs (Device Manager, Details, Hardware Ids: "
             "USB\\VID_vvvv&PID_pppp), e.g. set WRENLO_USB=1234:abcd (see docs/windows.md).";
      break;
    case WINUSB_SETTING_INVALID:
      line = std::string("wrenlo: WRENLO_USB=\"") + not_found.setting_text +
             "\" is not of the form vvvv:pppp or vvvv:pppp@hub.port (hexadecimal IDs as in USB\\VID_vvvv&PID_pppp, "
             "hub and port as Device Manager's Location Port_#pppp.Hub_#hhhh shows them).";
      break;
    case WINUSB_LIST_FAILED:
      line = "wrenlo: the USB devices could not be listed (" + system_reason(not_found.error) + ").";
      break;
    case WINUSB_NO_MATCHING_DEVICE:
      line = "wrenlo: no USB device " + wanted_device_text(not_found.setting, "hub", "port") +
             " is attached; plug the cable in, or correct WRENLO_USB if Device Manager shows it with other IDs or "
             "at another place.";
      break;
    case WINUSB_BOUND_ELSEWHERE:
      line = "wrenlo: USB device " + device + " found, but bound to " + bound_driver_words(not_found.device) +
             ": bind WinUSB to it (with a tool such as Zadig, or an INF), then replug the cable.";
      break;
    case WINUSB_NO_INTERFACE:
      line = "wrenlo: USB device " + device +
             " is bound to WinUSB but has no device interface: bind WinUSB to it again (Zadig, or an INF that "
             "names DeviceInterfaceGUIDs), then replug the cable.";
      break;
    case WINUSB_LIBRARY_MISSING:
      line = "wrenlo: USB device " + device + " is bound to WinUSB, but winusb.dll could not be loaded from the " +
             "system folder (" + system_reason(not_found.error) + ").";
      break;
    case WINUSB_IN_USE:
      line = "wrenlo: USB device " + device + " is in use: another program has it open; end it and try again.";
      break;
    case WINUSB_FAILED:
      line = "wrenlo: USB device " + device + " could not be used: " + not_found.step + " failed (" +
             system_reason(not_found.error) + ").";
      break;
    case WINUSB_NOT_THE_CABLE:
      line = "wrenlo: USB device " + device + " does not look like the cable (" + not_found.step +
             "); check that WRENLO_USB names the cable's IDs.";
      break;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

const CableBackend winusb_cable = {
    .name = "WinUSB",
    .find_cable = winusb_find_cable,
    .open_pipe = winusb_open_pipe,
    .prepare_pipe = winusb_prepare_pipe,
    .write_pipe = winusb_write_pipe,
    .read_pipe = winusb_read_pipe,
    .explain_not_found = winusb_explain_not_found,
    .check_cable = check_windows_cable,
};

}  // namespace

const CableBackend& winusb_backend() {
  (void)system_folder_only;
  return winusb_cable;
}
