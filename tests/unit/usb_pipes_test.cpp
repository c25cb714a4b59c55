// The USB pipes without a device: which endpoint each pipe is, from
// descriptor layouts built by hand, which transfers an endpoint allows, and
// how one pipe transfer is made of library transfers that may complete in
// pieces.
#include <gtest/gtest.h>

#include <vector>

#include "link/backends/libusb/usb_pipes.h"

namespace {

constexpr std::uint8_t BULK = USB_TRANSFER_TYPE_BULK;
constexpr std::uint8_t INTERRUPT = USB_TRANSFER_TYPE_INTERRUPT;
// The value USB gives this type in the low two bits of an endpoint's attributes.
constexpr std::uint8_t ISOCHRONOUS = 0x01;

// Bulk with 64-byte packets unless told otherwise, so a layout row can give addresses alone. Bit 7
// makes an endpoint IN: 0x82 is IN, 0x03 is OUT.
UsbEndpointFields endpoint(std::uint8_t address, std::uint8_t attributes = BULK, std::uint16_t packet = 64) {
  UsbEndpointFields result;
  result.address = address;
  result.attributes = attributes;
  result.max_packet_size = packet;
  return result;
}

UsbAltSettingFields alt(std::uint8_t interface_number, std::uint8_t alternate, std::vector<UsbEndpointFields> endpoints) {
  UsbAltSettingFields result;
  result.interface_number = interface_number;
  result.alternate_setting = alternate;
  result.endpoints = std::move(endpoints);
  return result;
}

UsbInterfaceFields usb_interface(std::vector<UsbAltSettingFields> altsettings) {
  UsbInterfaceFields result;
  result.altsettings = std::move(altsettings);
  return result;
}

// The usual layout: command out, data in, data out.
const std::vector<UsbEndpointFields> CABLE_ENDPOINTS = {endpoint(0x01), endpoint(0x82), endpoint(0x03)};

// Reduces a map to its addresses in pipe order, which can be compared and printed without any
// operator for UsbEndpointFields.
std::vector<std::uint8_t> addresses(const UsbPipeMap& map) {
  std::vector<std::uint8_t> result;
  for (const UsbEndpointFields& e : map.endpoints) result.push_back(e.address);
  return result;
}

TEST(UsbPipes, PipeNIsTheNthEndpointOfInterface0Alternate0) {
  struct Case {
    const char* what;
    std::vector<UsbInterfaceFields> interfaces;
    UsbPipeMapResult result;
    std::vector<std::uint8_t> pipes;  // endpoint addresses, pipe 0 first
  };
  // Interface 0 and alternate 0 are found by their numbers, not by their place in the lists, but
  // the endpoints keep their listed order: in the second row 0x86 is pipe 0 although 0x02 is
  // lower. Three endpoints are the least that will do, and a fourth becomes pipe 3.
  const Case cases[] = {
      {"one interface", {usb_interface({alt(0, 0, CABLE_ENDPOINTS)})}, USB_PIPES_OK, {0x01, 0x82, 0x03}},
      {"descriptor order, not address order",
       {usb_interface({alt(0, 0, {endpoint(0x86), endpoint(0x02), endpoint(0x81), endpoint(0x04)})})},
       USB_PIPES_OK,
       {0x86, 0x02, 0x81, 0x04}},
      {"alternate 1 listed first",
       {usb_interface({alt(0, 1, {endpoint(0x05), endpoint(0x85), endpoint(0x06)}), alt(0, 0, CABLE_ENDPOINTS)})},
       USB_PIPES_OK,
       {0x01, 0x82, 0x03}},
      {"interface 1 listed first",
       {usb_interface({alt(1, 0, {endpoint(0x05), endpoint(0x85), endpoint(0x06)})}),
        usb_interface({alt(0, 0, CABLE_ENDPOINTS)})},
       USB_PIPES_OK,
       {0x01, 0x82, 0x03}},
      {"no interfaces", {}, USB_PIPES_NO_INTERFACE_0, {}},
      {"only interface 1", {usb_interface({alt(1, 0, CABLE_ENDPOINTS)})}, USB_PIPES_NO_INTERFACE_0, {}},
      {"interface 0 without alternate 0", {usb_interface({alt(0, 1, CABLE_ENDPOINTS)})}, USB_PIPES_NO_INTERFACE_0, {}},
      {"two endpoints", {usb_interface({alt(0, 0, {endpoint(0x01), endpoint(0x82)})})}, USB_PIPES_TOO_FEW, {}},
      {"no endpoints", {usb_interface({alt(0, 0, {})})}, USB_PIPES_TOO_FEW, {}},
  };
  for (const Case& c : cases) {
    UsbPipeMap map;
    map.endpoints = {endpoint(0x7F)};  // must stay as it is unless the map succeeds
    EXPECT_EQ(map_cable_pipes(c.interfaces, &map), c.result) << c.what;
    if (c.result == USB_PIPES_OK) {
      EXPECT_EQ(addresses(map), c.pipes) << c.what;
    } else {
      EXPECT_EQ(addresses(map), std::vector<std::uint8_t>{0x7F}) << c.what;
      // The wording is left open; a failure just must not read like success, and the two failures
      // must differ from each other.
      EXPECT_STRNE(describe_pipe_map_result(c.result), describe_pipe_map_result(USB_PIPES_OK)) << c.what;
    }
  }
  EXPECT_STRNE(describe_pipe_map_result(USB_PIPES_NO_INTERFACE_0), describe_pipe_map_result(USB_PIPES_TOO_FEW));
}

TEST(UsbPipes, HandlesAndTheTransfersTheyAllow) {
  UsbPipeMap map;
  map.endpoints = {endpoint(0x01), endpoint(0x81, INTERRUPT), endpoint(0x02), endpoint(0x83, ISOCHRONOUS),
                   endpoint(0x04, BULK | 0x0C)};  // synchronisation bits do not matter for bulk

  struct PipeCase {
    int pipe;
    std::intptr_t handle;
  };
  // A handle is the endpoint's address, or -1. Pipe 3 is in the map but isochronous, so it gets
  // -1, as do numbers outside the five entries, such as 5 and -1.
  const PipeCase pipes[] = {{0, 0x01}, {1, 0x81}, {2, 0x02}, {3, -1}, {4, 0x04}, {5, -1}, {-1, -1}, {100, -1}};
  for (const PipeCase& c : pipes) EXPECT_EQ(pipe_handle_for(map, c.pipe), c.handle) << "pipe " << c.pipe;

  struct TransferCase {
    // Wider than an endpoint address on purpose of the test: 0x181 cut to one byte would be 0x81,
    // a readable endpoint, so the whole value has to be compared.
    std::intptr_t handle;
    bool device_to_host;
    bool allowed;
  };
  const TransferCase transfers[] = {
      {0x01, false, true},   {0x01, true, false},  // OUT endpoint: writes only
      {0x81, true, true},    {0x81, false, false},  // IN endpoint: reads only
      {0x02, false, true},   {0x04, false, true},
      {0x83, true, false},                          // isochronous: never
      {0x82, true, false},                          // not an endpoint of the interface
      {-1, true, false},     {-1, false, false},    // a pipe that did not open
      {0, false, false},     {0x181, true, false},  // not an endpoint address at all
  };
  for (const TransferCase& c : transfers) {
    // Null refuses the transfer. Handles come from the table and not from pipe_handle_for, so
    // values which that function would not give out, such as 0x83, are tried as well.
    const UsbEndpointFields* found = endpoint_for_transfer(map, c.handle, c.device_to_host);
    EXPECT_EQ(found != nullptr, c.allowed) << std::hex << c.handle << (c.device_to_host ? " read" : " write");
    if (found != nullptr) {
      EXPECT_EQ(found->address, c.handle);
    }
  }
  EXPECT_EQ(pipe_handle_for(UsbPipeMap{}, 0), -1);
}

// A scripted library: each step takes the next entry, fills the bytes it
// says it moved with a running counter, and records what it was asked.
struct Step {
  // 0 is success; the failing rows use negative codes.
  int status;
  // The count the step reports. A row may put it above the length asked or below zero, and the
  // transfer must then fail.
  int moved;
};
// scripted_step has no parameter for a context, so the script and the record of its calls are
// globals. TransferInSteps sets all five again before each row; state left over would shift the
// next row's steps.
std::vector<Step> script;
std::size_t next_step = 0;
struct Asked {
  // Measured from buffer_start, so a row can state where a step begins without knowing the
  // buffer's address.
  std::ptrdiff_t offset;
  int length;
};
std::vector<Asked> asked;
const std::uint8_t* buffer_start = nullptr;
// Runs on from step to step, so a complete transfer reads 0, 1, 2 and so on. It wraps after 255,
// and the check in the test casts its index to eight bits to match.
std::uint8_t counter = 0;

int scripted_step(const UsbEndpointFields&, std::uint8_t* data, int length, int* moved) {
  asked.push_back({data - buffer_start, length});
  // The -1 ends the transfer, so a step too many fails the test instead of reading past the
  // script.
  if (next_step >= script.size()) {
    ADD_FAILURE() << "a step beyond the script";
    return -1;
  }
  Step s = script[next_step++];
  // Bounded by length even when the script claims more: the row that reports 9 of 8 still writes 8
  // bytes, so a damaged guard byte can't come from here. A negative count writes nothing.
  for (int i = 0; i < s.moved && i < length; ++i) data[i] = counter++;
  *moved = s.moved;
  return s.status;
}

TEST(UsbPipes, TransferInSteps) {
  // libusb's numbers for LIBUSB_ERROR_IO and LIBUSB_ERROR_PIPE, the second being its report of a
  // stall. Both come back from the transfer as plain -1.
  constexpr int ERROR_IO = -1, ERROR_PIPE = -9;
  struct Case {
    const char* what;
    std::size_t length;
    std::size_t max_step;
    std::vector<Step> script;
    // Bytes moved, or -1 for a failure, which hides any pieces that arrived before it.
    std::int64_t result;
    std::vector<Asked> asked;
  };
  // Each step asks for the smaller of max_step and what is left, starting after the bytes already
  // moved. In the last row, length 10 and limit 4 with 4, 1, 4 and 1 moved give offsets 0, 4, 5
  // and 9, and the final step asks for 1.
  const Case cases[] = {
      {"whole in one step", 4, USB_MAX_STEP, {{0, 4}}, 4, {{0, 4}}},
      {"largest link transfer in one step", 262140, USB_MAX_STEP, {{0, 262140}}, 262140, {{0, 262140}}},
      {"short packet, then the rest", 4096, USB_MAX_STEP, {{0, 100}, {0, 3996}}, 4096, {{0, 4096}, {100, 3996}}},
      {"many short pieces", 10, USB_MAX_STEP, {{0, 1}, {0, 2}, {0, 3}, {0, 4}}, 10,
       {{0, 10}, {1, 9}, {3, 7}, {6, 4}}},
      {"zero-length packet ends it short", 8, USB_MAX_STEP, {{0, 3}, {0, 0}}, 3, {{0, 8}, {3, 5}}},
      {"zero-length packet first", 8, USB_MAX_STEP, {{0, 0}}, 0, {{0, 8}}},
      {"error after a piece", 8, USB_MAX_STEP, {{0, 3}, {ERROR_IO, 2}}, -1, {{0, 8}, {3, 5}}},
      {"stall at once", 8, USB_MAX_STEP, {{ERROR_PIPE, 0}}, -1, {{0, 8}}},
      {"error even though everything moved", 8, USB_MAX_STEP, {{ERROR_IO, 8}}, -1, {{0, 8}}},
      {"library reports more than asked", 8, USB_MAX_STEP, {{0, 9}}, -1, {{0, 8}}},
      {"library reports a negative count", 8, USB_MAX_STEP, {{0, -1}}, -1, {{0, 8}}},
      {"nothing to move: no step", 0, USB_MAX_STEP, {}, 0, {}},
      {"cut at the step limit", 10, 4, {{0, 4}, {0, 4}, {0, 2}}, 10, {{0, 4}, {4, 4}, {8, 2}}},
      {"short piece under the step limit", 10, 4, {{0, 4}, {0, 1}, {0, 4}, {0, 1}}, 10,
       {{0, 4}, {4, 4}, {5, 4}, {9, 1}}},
  };
  for (const Case& c : cases) {
    // Extra bytes behind the length passed on; they must still hold 0xEE afterwards.
    constexpr std::size_t GUARD = 16;
    std::vector<std::uint8_t> buffer(c.length + GUARD, 0xEE);
    script = c.script;
    next_step = 0;
    asked.clear();
    // Each row has a new buffer, so the base for the offsets must follow it.
    buffer_start = buffer.data();
    counter = 0;

    std::int64_t result = transfer_in_steps(scripted_step, endpoint(0x81), buffer.data(), c.length, c.max_step);
    EXPECT_EQ(result, c.result) << c.what;
    // Catches a transfer that stops before the script is used up; one that goes on too long fails
    // inside scripted_step.
    EXPECT_EQ(next_step, c.script.size()) << c.what << ": steps taken";
    // Has to stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(asked.size(), c.asked.size()) << c.what;
    for (std::size_t i = 0; i < asked.size(); ++i) {
      EXPECT_EQ(asked[i].offset, c.asked[i].offset) << c.what << ", step " << i;
      EXPECT_EQ(asked[i].length, c.asked[i].length) << c.what << ", step " << i;
    }
    if (c.result > 0) {
      // The pieces land one after another, with no gap and no overlap.
      for (std::int64_t i = 0; i < c.result; ++i) {
        ASSERT_EQ(buffer[static_cast<std::size_t>(i)], static_cast<std::uint8_t>(i)) << c.what << ", byte " << i;
      }
    }
    for (std::size_t i = c.length; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], 0xEE) << c.what << ": written past the end at " << i;
    }
  }
}

}  // namespace
