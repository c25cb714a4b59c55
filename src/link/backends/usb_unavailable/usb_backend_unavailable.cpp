// Built when no USB library was available: only the virtual cable works.
#include <cstdio>

#include "link/backends/usb_backend.h"

namespace {

// Reporting 1, not found, makes connect_cable() end the run before it opens any pipe.
int no_usb_find_cable() { return 1; }
PipeHandle no_usb_open_pipe(int) { return -1; }
void no_usb_prepare_pipe(PipeHandle) {}
// A result of -1 differs from the length asked for, so pipe_write() in link_transfers.cpp takes it
// as a failed transfer.
std::int64_t no_usb_transfer(PipeHandle, const void*, std::size_t) { return -1; }
std::int64_t no_usb_read(PipeHandle, void*, std::size_t) { return -1; }

// connect_cable() calls this after flushing its own not-found message and before its hint to run
// the doctor.
void no_usb_explain() {
  std::fprintf(stderr, "wrenlo was built without USB support; set WRENLO_CABLE to a virtual cable's socket.\n");
}

void no_usb_check(void (*report)(const CableCheck& check)) {
  // Zeroing leaves ok false, path null and has_device false, so the finding counts as a failure
  // with no device attached.
  CableCheck check{};
  check.check = "usb_support";
  check.subject = "USB";
  check.finding = "this wrenlo was built without USB support (no libusb-1.0)";
  check.fix = "set WRENLO_CABLE to a virtual cable's socket, or build wrenlo with libusb-1.0 installed";
  report(check);
}

const CableBackend no_usb = {
    .name = "no USB",
    .find_cable = no_usb_find_cable,
    .open_pipe = no_usb_open_pipe,
    .prepare_pipe = no_usb_prepare_pipe,
    .write_pipe = no_usb_transfer,
    .read_pipe = no_usb_read,
    .explain_not_found = no_usb_explain,
    .check_cable = no_usb_check,
};

}  // namespace

const CableBackend& usb_backend() { return no_usb; }
