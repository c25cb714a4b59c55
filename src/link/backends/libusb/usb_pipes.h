// The pipes of the cable over libusb, without libusb: which endpoint is
// pipe n, whether a transfer may use it, and how one blocking transfer is
// made of as many library transfers as it takes. The descriptor structs
// mirror the fields of libusb's interface and endpoint descriptors that
// matter here, so tests can build a device's layout by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// bmAttributes bits 0-1 of an endpoint descriptor.
constexpr std::uint8_t USB_TRANSFER_TYPE_MASK = 0x03;
constexpr std::uint8_t USB_TRANSFER_TYPE_BULK = 0x02;
constexpr std::uint8_t USB_TRANSFER_TYPE_INTERRUPT = 0x03;
// bEndpointAddress bit 7: set for IN (device to host).
constexpr std::uint8_t USB_ENDPOINT_IN = 0x80;

struct UsbEndpointFields {
  std::uint8_t address = 0;     // bEndpointAddress
  std::uint8_t attributes = 0;  // bmAttributes
  std::uint16_t max_packet_size = 0;  // wMaxPacketSize
};

struct UsbAltSettingFields {
  std::uint8_t interface_number = 0;   // bInterfaceNumber
  std::uint8_t alternate_setting = 0;  // bAlternateSetting
  std::vector<UsbEndpointFields> endpoints;  // in descriptor order
};

// One interface of the active configuration with all its alternate settings.
struct UsbInterfaceFields {
  std::vector<UsbAltSettingFields> altsettings;
};

// The pipes used by the link: pipes 0, 1 and 2 (command, in, out).
constexpr int USB_PIPES_NEEDED = 3;

// Pipe n is the n-th endpoint of interface 0, alternate setting 0.
struct UsbPipeMap {
  std::vector<UsbEndpointFields> endpoints;
};

enum UsbPipeMapResult {
  USB_PIPES_OK,
  USB_PIPES_NO_INTERFACE_0,   // no interface 0 with an alternate setting 0
  USB_PIPES_TOO_FEW,          // fewer endpoints than the link's pipes
};

// Finds interface 0, alternate setting 0, among the configuration's
// interfaces and lists its endpoints as pipes. *map is filled only on
// USB_PIPES_OK.
UsbPipeMapResult map_cable_pipes(const std::vector<UsbInterfaceFields>& interfaces, UsbPipeMap* map);

// A short description of a result other than USB_PIPES_OK, for the user.
const char* describe_pipe_map_result(UsbPipeMapResult result);

// The endpoint of pipe n, as a handle: its address (1 to 0xFF), or -1 when
// there is no pipe n or it is not a bulk or interrupt endpoint.
std::intptr_t pipe_handle_for(const UsbPipeMap& map, int pipe_number);

// The endpoint behind a handle when a transfer in that direction may use
// it (an IN endpoint for reads, an OUT one for writes); nullptr otherwise.
const UsbEndpointFields* endpoint_for_transfer(const UsbPipeMap& map, std::intptr_t handle, bool device_to_host);

// One library transfer: moves up to length bytes, stores the count in
// *moved. Returns 0, or a negative library error (in which case *moved may
// still count bytes that did move).
using UsbTransferStep = int (*)(const UsbEndpointFields& endpoint, std::uint8_t* data, int length, int* moved);

// The largest single library transfer: lengths are ints there.
constexpr std::size_t USB_MAX_STEP = 0x7FFFF000;

// Moves length bytes through as many steps as it takes. A step that
// completes short (a short packet on an IN endpoint ends a library
// transfer) is followed by one for the rest; a step that moves nothing
// (a zero-length packet) ends the transfer short. Returns the bytes moved,
// which is less than length only after such an empty step, or -1 after a
// step error. A length of 0 makes no step at all and returns 0.
std::int64_t transfer_in_steps(UsbTransferStep step, const UsbEndpointFields& endpoint, std::uint8_t* data,
                               std::size_t length, std::size_t max_step = USB_MAX_STEP);
