// The USB device the bridge puts in the umockdev test bed: its IDs, its
// place on the bus and its shape (the endpoints of interface 0), written as
// the sysfs record umockdev reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DeviceEndpoint {
  std::uint8_t address;      // bEndpointAddress (bit 7: IN)
  std::uint8_t attributes;   // bmAttributes (2: bulk)
  std::uint16_t max_packet;  // wMaxPacketSize
};

struct CableDevice {
  std::uint16_t vendor_id = 0xffff;  // unassigned by the USB-IF: used only by these tests
  std::uint16_t product_id = 0xc0de;
  unsigned bus = 1;
  unsigned address = 5;
  std::vector<DeviceEndpoint> endpoints;  // interface 0, alternate setting 0, in descriptor order
};

// The cable's shape: OUT, IN, OUT bulk endpoints, so pipe n is endpoint n.
std::vector<DeviceEndpoint> cable_endpoints();
// Looks the part but is not the cable: interface 0 has only OUT and IN.
std::vector<DeviceEndpoint> two_endpoints();

// /dev/bus/usb/BBB/DDD
std::string device_node(const CableDevice& device);
// The device and configuration descriptors, as the sysfs "descriptors" file holds them.
std::vector<std::uint8_t> device_descriptors(const CableDevice& device);
// The whole umockdev record (P:, N:, E:, A:, H: lines) for the device.
std::string device_record(const CableDevice& device);
// The pipe an endpoint address stands for, or -1.
int pipe_of_endpoint(const CableDevice& device, unsigned endpoint_address);
