// A test-only winusb.dll: the calls the WinUSB backend makes, carried over
// pipe-bridge's named pipes to the simulator, so wrenlo.exe can be run
// through WinUSB under wine, where no USB device can be reached. It stands
// in for the system's winusb.dll (installed in the test prefix's system
// folder, loaded with WINEDLLOVERRIDES=winusb=n).
//
// The device it plays: interface 0 with a bulk OUT (0x01), a bulk IN (0x82)
// and a bulk OUT (0x03) endpoint of 512 bytes; pipe n of pipe-bridge is the
// n-th. Settings, from the environment:
//   WRENLO_TEST_WINUSB_DEVICE  the bridge's device path, \\.\pipe\NAME: its
//                              pipes are NAME\if000pipe00n
//   WRENLO_TEST_WINUSB_LOG     a file that gets one line per call, with the
//                              arguments that matter (the harness checks it)
//   WRENLO_TEST_WINUSB_SHAPE   "two-endpoints": interface 0 has only two
//   WRENLO_TEST_WINUSB_SPLIT   "1": each reply is handed over in three
//                              short packets, as a device may cut it
//   WRENLO_TEST_WINUSB_HOLD   "block N" or "read N" (transfer_hold.h): that
//                              write waits, after the line "held before
//                              data block N" (or "read request N"), until
//                              a Ctrl-C has been handled by the process
//                              (its handlers have all returned) or the
//                              file WRENLO_TEST_WINUSB_HOLD_FILE is gone;
//                              then it is made as usual. So a test stops
//                              a run in the middle of a transfer at a
//                              point of its choosing.
//
// A reply (one D frame of the simulator, one message on pipe 1) shorter
// than the read asked for ends with a short packet; when the backend asks
// again for the rest, the device has nothing more and sends a zero-length
// packet, as a device that was cut off would.
//
// Transfers are made synchronously and reported as pending: the event of
// the caller's OVERLAPPED is set and WinUsb_GetOverlappedResult gives the
// outcome, so the backend's wait is the path exercised.
#include <windows.h>
#include <winternl.h>
#include <winusb.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "transfer_hold.h"

namespace {

constexpr ULONG PACKET_SIZE = 512;
const UCHAR PIPE_IDS[3] = {0x01, 0x82, 0x03};

struct Interface {
  HANDLE pipe[3];
  // Pipe 1: what is left of the reply being handed over, and whether the
  // next read gets a zero-length packet.
  UCHAR reply[1 << 20];
  ULONG reply_start;
  ULONG reply_end;
  bool zero_length_next;
};

HANDLE log_file = INVALID_HANDLE_VALUE;
TransferHold hold;
bool holding = false;                    // a write is held now
HANDLE volatile ctrl_c_thread = nullptr;  // the thread that brought a Ctrl-C during the hold
CRITICAL_SECTION log_lock;

void note(const char* format, ...) {
  if (log_file == INVALID_HANDLE_VALUE) return;
  char line[600];
  va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(line, sizeof line - 1, format, arguments);
  va_end(arguments);
  if (length < 0) return;
  if (length > static_cast<int>(sizeof line) - 2) length = sizeof line - 2;
  line[length++] = '\n';
  EnterCriticalSection(&log_lock);
  DWORD written = 0;
  WriteFile(log_file, line, static_cast<DWORD>(length), &written, nullptr);
  LeaveCriticalSection(&log_lock);
}

bool setting_is(const char* name, const char* value) {
  const char* text = std::getenv(name);
  return text != nullptr && std::strcmp(text, value) == 0;
}

int pipe_index(UCHAR id) {
  for (int i = 0; i < 3; ++i) {
    if (PIPE_IDS[i] == id) return i;
  }
  return -1;
}

const char* policy_name(ULONG policy) {
  switch (policy) {
    case SHORT_PACKET_TERMINATE: return "SHORT_PACKET_TERMINATE";
    case AUTO_CLEAR_STALL: return "AUTO_CLEAR_STALL";
    case PIPE_TRANSFER_TIMEOUT: return "PIPE_TRANSFER_TIMEOUT";
    case IGNORE_SHORT_PACKETS: return "IGNORE_SHORT_PACKETS";
    case ALLOW_PARTIAL_READS: return "ALLOW_PARTIAL_READS";
    case AUTO_FLUSH: return "AUTO_FLUSH";
    case RAW_IO: return "RAW_IO";
    default: return "OTHER";
  }
}

// Whether the device handle was opened for overlapped I/O: its file mode
// then has neither synchronous flag.
const char* opened_overlapped(HANDLE device) {
  using QueryCall = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
  auto query = reinterpret_cast<QueryCall>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
  if (query == nullptr) return "unknown";
  IO_STATUS_BLOCK status{};
  ULONG mode = 0;
  constexpr auto FILE_MODE_INFORMATION = static_cast<FILE_INFORMATION_CLASS>(16);
  if (query(device, &status, &mode, sizeof mode, FILE_MODE_INFORMATION) != 0) return "unknown";
  constexpr ULONG SYNCHRONOUS = 0x00000010 | 0x00000020;  // FILE_SYNCHRONOUS_IO_ALERT, _NONALERT
  return (mode & SYNCHRONOUS) == 0 ? "yes" : "no";
}

// Registered while a write is held, so it runs before the program's own
// handler, which it leaves the event to (FALSE: the next handler runs). The
// hold ends when this thread has ended, after the program's handler.
BOOL WINAPI note_console_event(DWORD event) {
  if (event == CTRL_C_EVENT && ctrl_c_thread == nullptr) {
    note("Ctrl-C while %s %lu is held", held_kind_name(hold.kind), hold.number);
    ctrl_c_thread = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
  }
  return FALSE;
}

void hold_if_asked(int pipe, const void* data, ULONG length) {
  const char* file = std::getenv("WRENLO_TEST_WINUSB_HOLD_FILE");
  if (file == nullptr || !reaches_hold(hold, pipe, data, length)) return;
  holding = true;
  SetConsoleCtrlHandler(note_console_event, TRUE);
  note("held before %s %lu", held_kind_name(hold.kind), hold.number);
  wait_while_held(file, ctrl_c_thread);
  SetConsoleCtrlHandler(note_console_event, FALSE);
}

// The transfer is done; the caller learns it through its OVERLAPPED.
BOOL complete(LPOVERLAPPED overlapped, bool ok, ULONG moved, PULONG transferred) {
  if (overlapped == nullptr) {
    if (transferred != nullptr) *transferred = moved;
    if (!ok) SetLastError(ERROR_GEN_FAILURE);
    return ok;
  }
  overlapped->Internal = ok ? 0 : static_cast<ULONG_PTR>(0xC0000001);  // STATUS_UNSUCCESSFUL
  overlapped->InternalHigh = moved;
  if (overlapped->hEvent != nullptr) SetEvent(overlapped->hEvent);
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

// Takes the next reply off pipe 1 when none is being handed over. False:
// the pipe failed (the cable is gone) or the reply was larger than the
// read (which the backend's policies make a failure).
bool next_reply(Interface* device, ULONG asked) {
  if (device->reply_start < device->reply_end) return true;
  DWORD got = 0;
  if (!ReadFile(device->pipe[1], device->reply, asked < sizeof device->reply ? asked : sizeof device->reply, &got,
                nullptr)) {
    note("ReadFile pipe 1 failed: error %lu", GetLastError());
    return false;
  }
  device->reply_start = 0;
  device->reply_end = got;
  device->zero_length_next = got < asked;
  return true;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  InitializeCriticalSection(&log_lock);
  hold = parse_hold(std::getenv("WRENLO_TEST_WINUSB_HOLD"));
  const char* log_name = std::getenv("WRENLO_TEST_WINUSB_LOG");
  if (log_name != nullptr) {
    log_file = CreateFileA(log_name, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  char path[MAX_PATH] = {};
  GetModuleFileNameA(self, path, sizeof path);
  note("loaded %s", path);
  return TRUE;
}

extern "C" {

WINBOOL WINAPI WinUsb_Initialize(HANDLE device_handle, PWINUSB_INTERFACE_HANDLE interface_handle) {
  note("Initialize overlapped=%s", opened_overlapped(device_handle));
  const char* device_path = std::getenv("WRENLO_TEST_WINUSB_DEVICE");
  if (device_path == nullptr || interface_handle == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* device = static_cast<Interface*>(std::calloc(1, sizeof(Interface)));
  if (device == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // In the order the cable's driver is opened: the bridge expects it.
  for (int pipe : {0, 2, 1}) {
    char name[400];
    std::snprintf(name, sizeof name, "%s\\if000pipe%03d", device_path, pipe);
    device->pipe[pipe] = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    if (device->pipe[pipe] == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      note("Initialize failed: %s error %lu", name, error);
      SetLastError(error);
      return FALSE;
    }
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(device->pipe[1], &mode, nullptr, nullptr);
  *interface_handle = device;
  return TRUE;
}

WINBOOL WINAPI WinUsb_Free(WINUSB_INTERFACE_HANDLE) {
  note("Free");
  return TRUE;
}

WINBOOL WINAPI WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE, UCHAR alternate,
                                             PUSB_INTERFACE_DESCRIPTOR descriptor) {
  note("QueryInterfaceSettings alternate=%u", alternate);
  if (alternate != 0) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  std::memset(descriptor, 0, sizeof *descriptor);
  descriptor->bLength = sizeof *descriptor;
  descriptor->bDescriptorType = 4;
  descriptor->bInterfaceNumber = 0;
  descriptor->bAlternateSetting = 0;
  descriptor->bNumEndpoints = setting_is("WRENLO_TEST_WINUSB_SHAPE", "two-endpoints") ? 2 : 3;
  descriptor->bInterfaceClass = 0xFF;
  return TRUE;
}

WINBOOL WINAPI WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE, UCHAR alternate, UCHAR index,
                                PWINUSB_PIPE_INFORMATION information) {
  note("QueryPipe alternate=%u index=%u", alternate, index);
  const UCHAR endpoints = setting_is("WRENLO_TEST_WINUSB_SHAPE", "two-endpoints") ? 2 : 3;
  if (alternate != 0 || index >= endpoints) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  information->PipeType = UsbdPipeTypeBulk;
  information->PipeId = PIPE_IDS[index];
  information->MaximumPacketSize = PACKET_SIZE;
  information->Interval = 0;
  return TRUE;
}

WINBOOL WINAPI WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE, UCHAR pipe_id, ULONG policy, ULONG length, PVOID value) {
  unsigned long number = 0;
  if (length == 1) number = *static_cast<UCHAR*>(value);
  if (length == 4) number = *static_cast<ULONG*>(value);
  note("SetPipePolicy 0x%02X %s=%lu (%lu bytes)", pipe_id, policy_name(policy), number, length);
  return TRUE;
}

WINBOOL WINAPI WinUsb_ResetPipe(WINUSB_INTERFACE_HANDLE, UCHAR pipe_id) {
  note("ResetPipe 0x%02X", pipe_id);
  return pipe_index(pipe_id) >= 0;
}

WINBOOL WINAPI WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe_id, PUCHAR buffer, ULONG length,
                                PULONG transferred, LPOVERLAPPED overlapped) {
  auto* device = static_cast<Interface*>(handle);
  const int pipe = pipe_index(pipe_id);
  if (pipe < 0 || (pipe_id & 0x80) != 0) {
    note("error: WritePipe on 0x%02X, not an OUT pipe", pipe_id);
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (length == 0) note("WritePipe 0x%02X of 0 bytes", pipe_id);
  hold_if_asked(pipe, buffer, length);
  DWORD written = 0;
  const bool ok = WriteFile(device->pipe[pipe], buffer, length, &written, nullptr) != 0;
  if (holding) {
    note("%s %lu: %lu of %lu bytes written", held_kind_name(hold.kind), hold.number, written, length);
    holding = false;
  }
  return complete(overlapped, ok, written, transferred);
}

WINBOOL WINAPI WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe_id, PUCHAR buffer, ULONG length,
                               PULONG transferred, LPOVERLAPPED overlapped) {
  auto* device = static_cast<Interface*>(handle);
  if (pipe_index(pipe_id) != 1) {
    note("error: ReadPipe on 0x%02X, not the IN pipe", pipe_id);
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (length == 0) note("ReadPipe 0x%02X of 0 bytes", pipe_id);
  if (device->reply_start == device->reply_end && device->zero_length_next) {
    device->zero_length_next = false;
    note("ReadPipe 0x%02X: a zero-length packet after a short reply", pipe_id);
    return complete(overlapped, true, 0, transferred);
  }
  if (!next_reply(device, length)) return complete(overlapped, false, 0, transferred);
  ULONG piece = device->reply_end - device->reply_start;
  if (setting_is("WRENLO_TEST_WINUSB_SPLIT", "1")) {
    // Three pieces, the first two shorter than a packet.
    const ULONG whole = device->reply_end;
    const ULONG small = whole / 3 < PACKET_SIZE - 1 ? whole / 3 : PACKET_SIZE - 1;
    if (device->reply_start == 0 && small > 0) piece = small;
    else if (device->reply_start == small && small > 0) piece = small;
  }
  if (piece > length) piece = length;
  std::memcpy(buffer, device->reply + device->reply_start, piece);
  device->reply_start += piece;
  return complete(overlapped, true, piece, transferred);
}

WINBOOL WINAPI WinUsb_GetOverlappedResult(WINUSB_INTERFACE_HANDLE, LPOVERLAPPED overlapped, LPDWORD transferred,
                                          WINBOOL wait) {
  if (!wait) note("error: GetOverlappedResult without waiting");
  if (overlapped->hEvent != nullptr) WaitForSingleObject(overlapped->hEvent, INFINITE);
  *transferred = static_cast<DWORD>(overlapped->InternalHigh);
  if (overlapped->Internal != 0) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
