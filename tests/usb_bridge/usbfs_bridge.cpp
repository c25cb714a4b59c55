#include "usbfs_bridge.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>

#include "sim_link.h"

namespace {

// The code the tool's virtual cable puts in every P frame.
constexpr std::uint32_t PREPARE_CODE = 0x220008;

// Borrowed from the caller of make_usbfs_bridge, so the settings must outlive the handler.
const BridgeSettings* settings = nullptr;

// Every ioctl arrives on umockdev's one worker thread, so this state needs
// no lock; the main thread reads it only after the tool has ended.
struct HeldUrb {
  UMockdevIoctlData* urb = nullptr;  // our reference to the URB as resolved at submit
  bool done = false;
  double submitted_at = 0;
};
// In submission order. An entry owns one reference to its URB, given up in reap or in
// release_held_urbs.
std::deque<HeldUrb> held;

// An IN pipe whose last simulator answer is still being handed over.
struct InPipe {
  std::vector<std::uint8_t> bytes;  // delivered by the simulator, not yet by a URB
  std::size_t next = 0;
  std::size_t piece = 0;            // the size of each short piece
  bool owe_zero_length = false;     // the simulator answered short: the next read ends the transfer
};
std::vector<InPipe> in_pipes;
std::vector<unsigned> urbs_on_pipe;
bool device_gone = false;
bool connect_failed = false;
bool waiting_noted = false;
UrbTimes times;

// The monotonic clock keeps round trips right when the wall clock is set during a run.
double now_microseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

__attribute__((format(printf, 1, 2))) void note(const char* format, ...) {
  if (settings->log == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(settings->log, format, arguments);
  va_end(arguments);
  std::fputc('\n', settings->log);
  // Flushed after each note, so the log can be followed while the program runs.
  std::fflush(settings->log);
}

const char* fault_name(UrbFaultKind kind) {
  switch (kind) {
    case URB_STALL: return "stall";
    case URB_NO_DEVICE: return "nodev";
    case URB_ZERO_LENGTH: return "zlp";
    case URB_SHORT_PACKETS: return "split";
    case URB_NEVER_COMPLETES: return "hang";
  }
  return "?";
}

// nth counts from 1. If two faults name the same URB, the first in the list wins.
const UrbFault* fault_for(int pipe, unsigned nth) {
  for (const UrbFault& fault : settings->faults) {
    if (fault.pipe == pipe && fault.nth == nth) return &fault;
  }
  return nullptr;
}

// Like the other handlers here, this completes the client once on each path and returns true even
// for an error, because true means the request was dealt with, not that it succeeded.
bool complete_with_value(UMockdevIoctlClient* client, UMockdevIoctlData* arg, std::uint32_t value) {
  UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof value, nullptr);
  if (data == nullptr) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return true;
  }
  std::memcpy(data->data, &value, sizeof value);
  g_object_unref(data);
  umockdev_ioctl_client_complete(client, 0, 0);
  return true;
}

// Reads the unsigned int the argument points to (an interface or endpoint number).
bool read_argument(UMockdevIoctlData* arg, unsigned* value) {
  UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof *value, nullptr);
  if (data == nullptr) return false;
  std::memcpy(value, data->data, sizeof *value);
  g_object_unref(data);
  return true;
}

// Serves both claim requests: the structure of USBDEVFS_DISCONNECT_CLAIM begins with the interface
// number, so reading one unsigned int fits either argument.
bool claim(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  unsigned interface = 0;
  if (!read_argument(arg, &interface)) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
  } else if (interface != 0) {
    umockdev_ioctl_client_complete(client, -1, ENOENT);
  } else if (settings->interface_busy) {
    note("claim of interface %u: busy", interface);
    umockdev_ioctl_client_complete(client, -1, EBUSY);
  } else {
    umockdev_ioctl_client_complete(client, 0, 0);
  }
  return true;
}

// The tool prepares each pipe once, in its own order: that is the moment
// the cable is in use, so the simulator hears of it then.
bool clear_halt(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  unsigned endpoint = 0;
  if (!read_argument(arg, &endpoint)) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return true;
  }
  int pipe = pipe_of_endpoint(settings->device, endpoint);
  if (pipe < 0) {
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return true;
  }
  // Only the first pipe prepared opens the connection; later ones reuse it. Without the
  // device_gone test, a clear-halt after an unplug would bring the simulator back.
  if (!sim_connected() && !connect_failed && !device_gone) {
    if (!sim_connect(settings->sim_socket)) {
      connect_failed = true;
      std::fprintf(stderr, "usb-bridge: cannot connect to the simulator at %s\n", settings->sim_socket);
    }
  }
  if (sim_connected()) sim_open_and_prepare(static_cast<std::uint8_t>(pipe), PREPARE_CODE);
  umockdev_ioctl_client_complete(client, 0, 0);
  return true;
}

// The flag does what closing the socket alone could not: it tells a device that has vanished from
// one that was not connected yet.
void unplug() {
  device_gone = true;
  sim_hang_up();
}

// Fills an IN URB from what the simulator already delivered. False when
// nothing is waiting for this pipe.
bool hand_over_held(InPipe& in, std::uint8_t* buffer, int length, int* actual) {
  // Stored bytes go out first; the zero-length read that ends a short answer follows once, after
  // the last of them.
  if (in.next >= in.bytes.size()) {
    if (!in.owe_zero_length) return false;
    in.owe_zero_length = false;
    *actual = 0;
    return true;
  }
  std::size_t left = in.bytes.size() - in.next;
  // Gives the smallest of what is left, the piece size and the URB's room, so a small buffer just
  // leaves more for later URBs.
  std::size_t give = left < in.piece ? left : in.piece;
  if (give > static_cast<std::size_t>(length)) give = static_cast<std::size_t>(length);
  std::memcpy(buffer, in.bytes.data() + in.next, give);
  in.next += give;
  *actual = static_cast<int>(give);
  return true;
}

// Moves one URB's bytes to or from the simulator. Returns the URB status.
int transfer(int pipe, bool is_in, std::uint8_t* buffer, int length, const UrbFault* fault, int* actual) {
  *actual = 0;
  InPipe& in = in_pipes[static_cast<std::size_t>(pipe)];
  // The simulator is not asked again until its previous answer has been handed over, or bytes
  // would arrive out of order.
  if (is_in && hand_over_held(in, buffer, length, actual)) return 0;
  if (!sim_connected()) return -ENODEV;
  if (!is_in) {
    std::int64_t taken = sim_write(static_cast<std::uint8_t>(pipe), buffer, static_cast<std::uint32_t>(length));
    if (taken < 0) {
      unplug();
      return -ENODEV;
    }
    *actual = static_cast<int>(taken);
    // An OUT transfer the device takes only part of ends in an error on a bus.
    return taken < length ? -EPROTO : 0;
  }
  std::int64_t delivered = sim_read(static_cast<std::uint8_t>(pipe), buffer, static_cast<std::uint32_t>(length));
  if (delivered < 0) {
    unplug();
    return -ENODEV;
  }
  *actual = static_cast<int>(delivered);
  // A short answer is a short packet; the host asks for the rest and the
  // device then has nothing more for it.
  if (delivered < length) in.owe_zero_length = true;
  // Keeps the first third for this URB and stores the rest: 100 bytes give a piece of 33, so the
  // program sees 33, 33, 33 and 1. With 2 bytes the third rounds to 0, so the piece is raised to
  // 1. A single byte cannot be split and passes whole.
  if (fault != nullptr && fault->kind == URB_SHORT_PACKETS && delivered > 1) {
    in.piece = static_cast<std::size_t>(delivered) / 3 > 0 ? static_cast<std::size_t>(delivered) / 3 : 1;
    in.bytes.assign(buffer + in.piece, buffer + delivered);
    in.next = 0;
    *actual = static_cast<int>(in.piece);
  }
  return 0;
}

// Two results are kept apart here. The ioctl fails only when the URB cannot be accepted; once it
// is accepted, a stall, a lost device or a short write goes into the URB's status, which the
// program sees when it reaps.
bool submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  UMockdevIoctlData* urb_data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
  if (urb_data == nullptr) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return true;
  }
  // Worked on as a local copy; only the status and the count are written back at the end.
  usbdevfs_urb urb;
  std::memcpy(&urb, urb_data->data, sizeof urb);
  int pipe = pipe_of_endpoint(settings->device, urb.endpoint);
  bool is_in = (urb.endpoint & 0x80) != 0;
  if (device_gone) {
    g_object_unref(urb_data);
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return true;
  }
  // Refused before the counter moves, so such URBs do not shift which one a fault hits.
  if (pipe < 0 || (urb.type != USBDEVFS_URB_TYPE_BULK && urb.type != USBDEVFS_URB_TYPE_INTERRUPT) ||
      urb.buffer_length < 0) {
    note("URB for endpoint 0x%02x refused", urb.endpoint);
    g_object_unref(urb_data);
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return true;
  }

  // Incremented before the lookup, so the first URB on a pipe is number 1.
  unsigned nth = ++urbs_on_pipe[static_cast<std::size_t>(pipe)];
  const UrbFault* fault = fault_for(pipe, nth);
  if (fault != nullptr) note("fault %s on URB %u of pipe %d", fault_name(fault->kind), nth, pipe);

  HeldUrb entry;
  // The entry takes over the reference from the resolve above. The error return further down must
  // release it itself, as the entry is not queued by then.
  entry.urb = urb_data;
  entry.submitted_at = now_microseconds();
  urb.actual_length = 0;
  urb.status = 0;
  // Queued with done still false, so reap passes over it and only discard can finish it.
  if (fault != nullptr && fault->kind == URB_NEVER_COMPLETES) {
    held.push_back(entry);
    umockdev_ioctl_client_complete(client, 0, 0);
    return true;
  }
  // These three faults skip the transfer, so the simulator never hears of the URB and any bytes
  // stored for the pipe stay there for the next one.
  if (fault != nullptr && fault->kind == URB_STALL) {
    urb.status = -EPIPE;
  } else if (fault != nullptr && fault->kind == URB_NO_DEVICE) {
    unplug();
    urb.status = -ENODEV;
  } else if (fault != nullptr && fault->kind == URB_ZERO_LENGTH) {
    urb.status = 0;
  } else {
    std::uint8_t* bytes = nullptr;
    UMockdevIoctlData* buffer = nullptr;
    // An empty URB has no buffer to resolve; transfer then gets a null pointer with length 0.
    if (urb.buffer_length > 0) {
      buffer = umockdev_ioctl_data_resolve(urb_data, offsetof(usbdevfs_urb, buffer),
                                           static_cast<gsize>(urb.buffer_length), nullptr);
      if (buffer == nullptr) {
        g_object_unref(urb_data);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return true;
      }
      bytes = buffer->data;
    }
    urb.status = transfer(pipe, is_in, bytes, urb.buffer_length, fault, &urb.actual_length);
    if (buffer != nullptr) g_object_unref(buffer);
  }
  // Only the status and the count change; the buffer pointer the URB holds
  // now is umockdev's local copy and must stay as it is.
  auto* live = reinterpret_cast<usbdevfs_urb*>(urb_data->data);
  live->status = urb.status;
  live->actual_length = urb.actual_length;
  entry.done = true;
  held.push_back(entry);
  umockdev_ioctl_client_complete(client, 0, 0);
  return true;
}

bool reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  for (auto it = held.begin(); it != held.end(); ++it) {
    if (!it->done) continue;
    UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    if (pointer == nullptr) {
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return true;
    }
    umockdev_ioctl_data_set_ptr(pointer, 0, it->urb);
    g_object_unref(pointer);
    double took = now_microseconds() - it->submitted_at;
    ++times.urbs;
    times.total_microseconds += took;
    if (took > times.max_microseconds) times.max_microseconds = took;
    g_object_unref(it->urb);
    held.erase(it);
    umockdev_ioctl_client_complete(client, 0, 0);
    return true;
  }
  ++times.empty_reaps;
  // Said once, so a test knows the program is now waiting on the URB.
  if (!waiting_noted && !held.empty()) {
    waiting_noted = true;
    note("reap: waiting on a URB that never completes");
  }
  umockdev_ioctl_client_complete(client, -1, device_gone && held.empty() ? ENODEV : EAGAIN);
  return true;
}

bool discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  gulong address = 0;
  // The argument is itself the URB's address in the program. It is only compared with the address
  // recorded at submit, not followed.
  std::memcpy(&address, arg->data, sizeof address);
  for (HeldUrb& entry : held) {
    // A URB that is already done cannot be cancelled: the program gets EINVAL and reaps it with
    // the result it has.
    if (entry.urb->client_addr != address || entry.done) continue;
    reinterpret_cast<usbdevfs_urb*>(entry.urb->data)->status = -ENOENT;
    // Discarding does not remove the entry; the program still has to reap it, now with status
    // -ENOENT.
    entry.done = true;
    umockdev_ioctl_client_complete(client, 0, 0);
    return true;
  }
  umockdev_ioctl_client_complete(client, -1, EINVAL);
  return true;
}

gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer) {
  gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES:
      // Scatter-gather, or libusb cuts every bulk transfer into 16 KiB URBs.
      return complete_with_value(client, arg,
                                 USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_BULK_CONTINUATION |
                                     USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_ZERO_PACKET |
                                     USBDEVFS_CAP_REAP_AFTER_DISCONNECT);
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM:  // the claim libusb makes with auto-detach on
      return claim(client, arg);
    // Accepted without touching any state: a reset keeps the URB counts, the stored bytes and the
    // queue.
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_RESET:
    case USBDEVFS_RESETEP:
    case USBDEVFS_SETCONFIGURATION:
      umockdev_ioctl_client_complete(client, 0, 0);
      return true;
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
      umockdev_ioctl_client_complete(client, -1, ENODATA);  // no kernel driver is bound
      return true;
    case USBDEVFS_CLEAR_HALT:
      return clear_halt(client, arg);
    case USBDEVFS_SUBMITURB:
      return submit(client, arg);
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      return reap(client, arg);
    case USBDEVFS_DISCARDURB:
      return discard(client, arg);
    default:
      note("ioctl 0x%lx not handled", request);
      // The client is not completed here; false tells umockdev that this handler did not take the
      // request.
      return false;
  }
}

}  // namespace

// Reads KIND:PIPE:N, so "split:1:3" means the third URB on pipe 1. The fault is written only after
// all three parts have passed, so a false result leaves it unchanged.
bool parse_urb_fault(const char* text, UrbFault* fault) {
  static const struct {
    const char* name;
    UrbFaultKind kind;
  } KINDS[] = {{"stall", URB_STALL},
               {"nodev", URB_NO_DEVICE},
               {"zlp", URB_ZERO_LENGTH},
               {"split", URB_SHORT_PACKETS},
               {"hang", URB_NEVER_COMPLETES}};
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) return false;
  std::string name(text, colon);
  for (const auto& kind : KINDS) {
    if (name != kind.name) continue;
    char* end = nullptr;
    long pipe = std::strtol(colon + 1, &end, 10);
    // Rejects an empty number, trailing characters and a pipe outside 0 to 15. A pipe the device
    // lacks is accepted, but its fault never fires.
    if (end == colon + 1 || *end != ':' || pipe < 0 || pipe > 15) return false;
    const char* count = end + 1;
    long nth = std::strtol(count, &end, 10);
    if (end == count || *end != '\0' || nth < 1) return false;
    fault->kind = kind.kind;
    fault->pipe = static_cast<int>(pipe);
    fault->nth = static_cast<unsigned>(nth);
    return true;
  }
  return false;
}

// The per-pipe vectors are sized from the endpoint list here, so that list must not grow while the
// handler is in use.
UMockdevIoctlBase* make_usbfs_bridge(const BridgeSettings* bridge_settings) {
  settings = bridge_settings;
  std::size_t pipes = settings->device.endpoints.size();
  in_pipes.assign(pipes, InPipe{});
  urbs_on_pipe.assign(pipes, 0);
  UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
  g_signal_connect(handler, "handle-ioctl", G_CALLBACK(on_ioctl), nullptr);
  return handler;
}

// Drops URBs the program submitted but never reaped, such as hanging ones. It takes no lock, so no
// ioctl may still be arriving.
void release_held_urbs() {
  for (HeldUrb& entry : held) g_object_unref(entry.urb);
  held.clear();
}

// Returns a copy; call it once the program has ended, since the worker thread updates the totals
// without a lock.
UrbTimes urb_times() { return times; }
