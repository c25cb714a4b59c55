// Answers the usbfs ioctls that libusb sends to the faked cable and turns
// each URB into the matching vcable/1 frame to wrenlo-sim: a clear-halt is
// a pipe's O and P, an OUT URB a W, an IN URB an R. The faults a USB bus
// has and the virtual cable does not are injected here.
#pragma once

#include <umockdev.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "cable_device.h"

enum UrbFaultKind {
  URB_STALL,            // completes with -EPIPE; nothing reaches the simulator
  URB_NO_DEVICE,        // completes with -ENODEV: the cable is unplugged (the simulator sees the host hang up)
  URB_ZERO_LENGTH,      // completes with no bytes (a zero-length packet); nothing reaches the simulator
  URB_SHORT_PACKETS,    // an IN URB: the simulator's answer is handed over in several short pieces
  URB_NEVER_COMPLETES,  // never reaped; nothing reaches the simulator
};

// The fault hits the nth URB (from 1) on one pipe.
struct UrbFault {
  UrbFaultKind kind = URB_STALL;
  int pipe = 0;
  unsigned nth = 1;
};

// "KIND:PIPE:N", KIND one of stall, nodev, zlp, split, hang.
bool parse_urb_fault(const char* text, UrbFault* fault);

struct BridgeSettings {
  CableDevice device;
  const char* sim_socket = nullptr;
  bool interface_busy = false;  // claiming interface 0 fails with EBUSY
  std::vector<UrbFault> faults;
  std::FILE* log = nullptr;     // notes on what the bridge did; may be nullptr
};

// The handler to attach to the device node. The settings must outlive it.
UMockdevIoctlBase* make_usbfs_bridge(const BridgeSettings* settings);
// Drops the URBs still held (after the tool has ended).
void release_held_urbs();

struct UrbTimes {
  unsigned long urbs = 0;       // URBs reaped
  double total_microseconds = 0;  // submit to reap, summed
  double max_microseconds = 0;
  unsigned long empty_reaps = 0;  // reaps answered "nothing done yet"
};
UrbTimes urb_times();
