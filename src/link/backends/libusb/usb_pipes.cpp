/*
 * Turns descriptor fields into numbered pipes and runs a transfer over one endpoint, keeping no
 * state between calls. map_cable_pipes picks endpoints by position alone; their type is tested
 * later, in pipe_handle_for, which gives out the address as the handle, and again in
 * endpoint_for_transfer, which looks that handle up in the map. transfer_in_steps needs no map: it
 * passes its endpoint unchanged to each step.
 */
#include "link/backends/libusb/usb_pipes.h"

namespace {

bool transfer_type_supported(const UsbEndpointFields& endpoint) {
  std::uint8_t type = endpoint.attributes & USB_TRANSFER_TYPE_MASK;
  return type == USB_TRANSFER_TYPE_BULK || type == USB_TRANSFER_TYPE_INTERRUPT;
}

}  // namespace

UsbPipeMapResult map_cable_pipes(const std::vector<UsbInterfaceFields>& interfaces, UsbPipeMap* map) {
  for (const UsbInterfaceFields& one_interface : interfaces) {
    for (const UsbAltSettingFields& alt : one_interface.altsettings) {
      if (alt.interface_number != 0 || alt.alternate_setting != 0) continue;
      // The first match decides: a short one ends the search, with *map untouched.
      if (alt.endpoints.size() < USB_PIPES_NEEDED) return USB_PIPES_TOO_FEW;
      map->endpoints = alt.endpoints;
      return USB_PIPES_OK;
    }
  }
  return USB_PIPES_NO_INTERFACE_0;
}

const char* describe_pipe_map_result(UsbPipeMapResult result) {
  switch (result) {
    case USB_PIPES_OK:
      return "interface 0 has the cable's pipes";
    case USB_PIPES_NO_INTERFACE_0:
      return "it has no interface 0 with alternate setting 0";
    case USB_PIPES_TOO_FEW:
      return "its interface 0 has fewer than three endpoints";
  }
  return "its interfaces could not be read";
}

std::intptr_t pipe_handle_for(const UsbPipeMap& map, int pipe_number) {
  if (pipe_number < 0 || static_cast<std::size_t>(pipe_number) >= map.endpoints.size()) return -1;
  const UsbEndpointFields& endpoint = map.endpoints[static_cast<std::size_t>(pipe_number)];
  // Address 0 is refused because endpoint_for_transfer takes handles from 1 up.
  if (!transfer_type_supported(endpoint) || endpoint.address == 0) return -1;
  return endpoint.address;
}

const UsbEndpointFields* endpoint_for_transfer(const UsbPipeMap& map, std::intptr_t handle, bool device_to_host) {
  if (handle <= 0 || handle > 0xFF) return nullptr;
  for (const UsbEndpointFields& endpoint : map.endpoints) {
    if (endpoint.address != handle) continue;
    if (!transfer_type_supported(endpoint)) return nullptr;
    bool is_in = (endpoint.address & USB_ENDPOINT_IN) != 0;
    // The pointer leads into map.endpoints, so it lasts only while that vector is left alone.
    // Address 0x81 serves reads only, 0x02 writes only.
    return is_in == device_to_host ? &endpoint : nullptr;
  }
  return nullptr;
}

std::int64_t transfer_in_steps(UsbTransferStep step, const UsbEndpointFields& endpoint, std::uint8_t* data,
                               std::size_t length, std::size_t max_step) {
  // The cap keeps ask within an int. With length 10 and max_step 4, full steps ask for 4, 4 and 2.
  if (max_step == 0 || max_step > USB_MAX_STEP) max_step = USB_MAX_STEP;
  std::size_t done = 0;
  while (done < length) {
    std::size_t ask = length - done < max_step ? length - done : max_step;
    int moved = 0;
    // An error discards the count of bytes that earlier steps moved.
    if (step(endpoint, data + done, static_cast<int>(ask), &moved) != 0) return -1;
    if (moved < 0 || static_cast<std::size_t>(moved) > ask) return -1;  // the library misreported
    if (moved == 0) break;  // a zero-length packet: the device has nothing more for this transfer
    done += static_cast<std::size_t>(moved);
  }
  return static_cast<std::int64_t>(done);
}
