/*
 * Builds the USB descriptors of a simulated cable byte by byte and wraps them in the text record
 * that umockdev loads into its test bed. device_record prints the place on the bus into the
 * record's lines, then appends the output of device_descriptors as hex. The endpoint list in
 * CableDevice drives both the descriptor bytes and pipe_of_endpoint, so the order of that list
 * decides which pipe number an endpoint gets.
 */
#include "cable_device.h"

#include <cstdio>

namespace {

constexpr std::uint8_t BULK = 0x02;
constexpr std::uint16_t HIGH_SPEED_BULK_PACKET = 512;

// Low byte first, as USB descriptors require: 0x0200 goes out as 00 02.
void put16(std::vector<std::uint8_t>& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

}  // namespace

std::vector<DeviceEndpoint> cable_endpoints() {
  return {{0x01, BULK, HIGH_SPEED_BULK_PACKET}, {0x82, BULK, HIGH_SPEED_BULK_PACKET}, {0x03, BULK, HIGH_SPEED_BULK_PACKET}};
}

std::vector<DeviceEndpoint> two_endpoints() {
  return {{0x01, BULK, HIGH_SPEED_BULK_PACKET}, {0x82, BULK, HIGH_SPEED_BULK_PACKET}};
}

std::string device_node(const CableDevice& device) {
  char node[40];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", device.bus, device.address);
  return node;
}

std::vector<std::uint8_t> device_descriptors(const CableDevice& device) {
  std::vector<std::uint8_t> out = {18, 1};  // device descriptor
  put16(out, 0x0200);                       // bcdUSB
  out.insert(out.end(), {0x00, 0x00, 0x00, 64});  // class per interface; control packets of 64
  put16(out, device.vendor_id);
  put16(out, device.product_id);
  put16(out, 0x0100);                       // bcdDevice
  out.insert(out.end(), {0, 0, 0, 1});      // no strings; one configuration

  // wTotalLength covers the configuration (9), the interface (9) and 7 for each endpoint: 39 for
  // three endpoints, 32 for two. It has to change with whatever is appended below.
  const unsigned total = 9 + 9 + 7 * static_cast<unsigned>(device.endpoints.size());
  out.insert(out.end(), {9, 2});            // configuration descriptor
  put16(out, total);
  out.insert(out.end(), {1, 1, 0, 0x80, 50});  // one interface, value 1, bus-powered, 100 mA
  // The endpoint count must equal the number of descriptors the loop writes, so both come from the
  // same list.
  out.insert(out.end(), {9, 4, 0, 0, static_cast<std::uint8_t>(device.endpoints.size()), 0xFF, 0, 0, 0});
  for (const DeviceEndpoint& endpoint : device.endpoints) {
    out.insert(out.end(), {7, 5, endpoint.address, endpoint.attributes});
    put16(out, endpoint.max_packet);
    out.push_back(0);  // bInterval
  }
  return out;
}

std::string device_record(const CableDevice& device) {
  char head[512];
  std::snprintf(head, sizeof head,
                "P: /devices/usb%u/%u-1\n"
                "N: bus/usb/%03u/%03u\n"
                "E: SUBSYSTEM=usb\n"
                "E: DEVTYPE=usb_device\n"
                "E: DRIVER=usb\n"
                "E: BUSNUM=%03u\n"
                "E: DEVNUM=%03u\n"
                "E: DEVNAME=/dev/bus/usb/%03u/%03u\n"
                "A: busnum=%u\\n\n"
                "A: devnum=%u\\n\n"
                "A: bConfigurationValue=1\\n\n"
                "A: speed=480\\n\n"
                "H: descriptors=",
                device.bus, device.bus, device.bus, device.address, device.bus, device.address, device.bus,
                device.address, device.bus, device.address);
  std::string record = head;
  // Two hex digits and the terminator.
  char hex[3];
  for (std::uint8_t byte : device_descriptors(device)) {
    std::snprintf(hex, sizeof hex, "%02X", byte);
    record += hex;
  }
  return record + "\n";
}

int pipe_of_endpoint(const CableDevice& device, unsigned endpoint_address) {
  // The whole address must match, direction bit included: with cable_endpoints, 0x82 gives 1 and
  // 0x02 gives -1.
  for (std::size_t i = 0; i < device.endpoints.size(); ++i) {
    if (device.endpoints[i].address == endpoint_address) return static_cast<int>(i);
  }
  return -1;
}
