// The cable on USB through libusb-1.0 (Linux, macOS). The only file that
// calls libusb; what can be decided without a device lives in
// usb_setting.cpp and usb_pipes.cpp. See docs/usb.md.
//
// WRENLO_USB names the cable (its IDs are not built in). Pipe n is the n-th
// endpoint of interface 0, alternate setting 0; a pipe handle is that
// endpoint's address. Transfers are blocking, with no time-out.
#include <libusb.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "link/backends/libusb/usb_doctor.h"
#include "link/backends/libusb/usb_documents.h"
#include "link/backends/libusb/usb_pipes.h"
#include "link/backends/libusb/usb_setting.h"
#include "link/backends/usb_backend.h"

namespace {

// Process-wide, like the pipes: opened once, never closed (the system
// releases them when the process ends).
libusb_context* context = nullptr;
libusb_device_handle* cable = nullptr;
UsbPipeMap pipes;
UsbNotFoundReport report;

constexpr int CABLE_INTERFACE = 0;
constexpr unsigned NO_TIME_OUT = 0;

// The active configuration's interfaces as plain fields.
bool read_interfaces(libusb_device* device, std::vector<UsbInterfaceFields>* interfaces, int* error) {
  libusb_config_descriptor* config = nullptr;
  *error = libusb_get_active_config_descriptor(device, &config);
  if (*error != LIBUSB_SUCCESS) return false;
  for (int i = 0; i < config->bNumInterfaces; ++i) {
    const libusb_interface& one_interface = config->interface[i];
    UsbInterfaceFields fields;
    for (int a = 0; a < one_interface.num_altsetting; ++a) {
      const libusb_interface_descriptor& alt = one_interface.altsetting[a];
      UsbAltSettingFields alt_fields;
      alt_fields.interface_number = alt.bInterfaceNumber;
      alt_fields.alternate_setting = alt.bAlternateSetting;
      for (int e = 0; e < alt.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& endpoint = alt.endpoint[e];
        alt_fields.endpoints.push_back({endpoint.bEndpointAddress, endpoint.bmAttributes, endpoint.wMaxPacketSize});
      }
      fields.altsettings.push_back(alt_fields);
    }
    interfaces->push_back(fields);
  }
  libusb_free_config_descriptor(config);
  return true;
}

void note_failure(UsbProblem problem, const char* step, int error) {
  report.problem = problem;
  report.step = step;
  report.detail = libusb_error_name(error);
}

// Makes sure the device has a configuration (a device nobody configured
// yet, as can happen on macOS, gets its first one).
int ensure_configured(libusb_device* device, libusb_device_handle* handle) {
  int current = 0;
  int error = libusb_get_configuration(handle, &current);
  if (error != LIBUSB_SUCCESS || current != 0) return error;
  libusb_config_descriptor* first = nullptr;
  error = libusb_get_config_descriptor(device, 0, &first);
  if (error != LIBUSB_SUCCESS) return error;
  int value = first->bConfigurationValue;
  libusb_free_config_descriptor(first);
  return libusb_set_configuration(handle, value);
}

// Opens one matching device and claims interface 0. On failure the handle
// is closed and the report says why.
bool open_cable(libusb_device* device) {
  report.device_bus = libusb_get_bus_number(device);
  report.device_address = libusb_get_device_address(device);

  libusb_device_handle* handle = nullptr;
  int error = libusb_open(device, &handle);
  if (error == LIBUSB_ERROR_ACCESS) {
    note_failure(USB_NO_PERMISSION, "open", error);
    return false;
  }
  if (error != LIBUSB_SUCCESS) {
    note_failure(USB_DEVICE_FAILED, "opening the device", error);
    return false;
  }

  error = ensure_configured(device, handle);
  if (error != LIBUSB_SUCCESS) {
    note_failure(error == LIBUSB_ERROR_ACCESS ? USB_NO_PERMISSION : USB_DEVICE_FAILED, "setting its configuration",
                 error);
    libusb_close(handle);
    return false;
  }

  std::vector<UsbInterfaceFields> interfaces;
  if (!read_interfaces(device, &interfaces, &error)) {
    note_failure(USB_DEVICE_FAILED, "reading its configuration", error);
    libusb_close(handle);
    return false;
  }
  UsbPipeMap map;
  UsbPipeMapResult mapped = map_cable_pipes(interfaces, &map);
  if (mapped != USB_PIPES_OK) {
    report.problem = USB_NOT_THE_CABLE;
    report.step = describe_pipe_map_result(mapped);
    report.detail = nullptr;
    libusb_close(handle);
    return false;
  }

  // Detaches a kernel driver bound to the interface as part of the claim.
  // Not every platform can: then the claim itself says whether it worked.
  libusb_set_auto_detach_kernel_driver(handle, 1);
  error = libusb_claim_interface(handle, CABLE_INTERFACE);
  if (error != LIBUSB_SUCCESS) {
    UsbProblem problem = error == LIBUSB_ERROR_BUSY     ? USB_INTERFACE_BUSY
                         : error == LIBUSB_ERROR_ACCESS ? USB_NO_PERMISSION
                                                        : USB_DEVICE_FAILED;
    note_failure(problem, "claiming interface 0", error);
    libusb_close(handle);
    return false;
  }

  cable = handle;
  pipes = map;
  report.problem = USB_FOUND;
  return true;
}

int usb_find_cable() {
  report = UsbNotFoundReport{};
  report.setting_text = usb_setting_in_use(std::getenv(USB_SETTING_VARIABLE), &report.built_in);
  if (report.setting_text == nullptr) {
    report.problem = USB_SETTING_MISSING;
    return 1;
  }
  if (!parse_usb_setting(report.setting_text, &report.setting)) {
    report.problem = USB_SETTING_INVALID;
    return 1;
  }

  if (context == nullptr) {
    int error = libusb_init(&context);
    if (error != LIBUSB_SUCCESS) {
      context = nullptr;
      note_failure(USB_LIBRARY_FAILED, "start to list", error);
      return 1;
    }
  }
  libusb_device** devices = nullptr;
  ssize_t count = libusb_get_device_list(context, &devices);
  if (count < 0) {
    note_failure(USB_LIBRARY_FAILED, "list", static_cast<int>(count));
    return 1;
  }

  // Every matching device is tried in the bus's order; the first that opens
  // is the cable. When none does, the report keeps the first one's reason.
  report.problem = USB_NO_MATCHING_DEVICE;
  UsbNotFoundReport first_failure;
  bool failed_once = false;
  for (ssize_t i = 0; i < count && cable == nullptr; ++i) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(devices[i], &descriptor) != LIBUSB_SUCCESS) continue;
    if (!usb_device_matches(report.setting, descriptor.idVendor, descriptor.idProduct,
                            libusb_get_bus_number(devices[i]), libusb_get_device_address(devices[i]))) {
      continue;
    }
    if (open_cable(devices[i])) break;
    if (!failed_once) {
      first_failure = report;
      failed_once = true;
    }
  }
  if (cable == nullptr && failed_once) report = first_failure;
  // The opened handle holds its own reference to the device.
  libusb_free_device_list(devices, 1);
  return cable != nullptr ? 0 : 1;
}

PipeHandle usb_open_pipe(int pipe_number) {
  if (cable == nullptr) return -1;
  return pipe_handle_for(pipes, pipe_number);
}

// Clears the endpoint's halt (and its data toggle), so a pipe left stalled
// by an earlier run starts clean. The result is not looked at.
void usb_prepare_pipe(PipeHandle pipe) {
  if (cable == nullptr || pipe <= 0 || pipe > 0xFF) return;
  libusb_clear_halt(cable, static_cast<unsigned char>(pipe));
}

int library_transfer(const UsbEndpointFields& endpoint, std::uint8_t* data, int length, int* moved) {
  if ((endpoint.attributes & USB_TRANSFER_TYPE_MASK) == USB_TRANSFER_TYPE_INTERRUPT) {
    return libusb_interrupt_transfer(cable, endpoint.address, data, length, moved, NO_TIME_OUT);
  }
  return libusb_bulk_transfer(cable, endpoint.address, data, length, moved, NO_TIME_OUT);
}

std::int64_t usb_write_pipe(PipeHandle pipe, const void* data, std::size_t length) {
  const UsbEndpointFields* endpoint = cable != nullptr ? endpoint_for_transfer(pipes, pipe, false) : nullptr;
  if (endpoint == nullptr) return -1;
  // libusb takes one buffer type for both directions; an OUT transfer only
  // reads from it.
  auto* bytes = const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(data));
  return transfer_in_steps(library_transfer, *endpoint, bytes, length);
}

std::int64_t usb_read_pipe(PipeHandle pipe, void* data, std::size_t length) {
  const UsbEndpointFields* endpoint = cable != nullptr ? endpoint_for_transfer(pipes, pipe, true) : nullptr;
  if (endpoint == nullptr) return -1;
  return transfer_in_steps(library_transfer, *endpoint, static_cast<std::uint8_t*>(data), length);
}

void usb_explain_not_found() {
  char line[512];
  format_usb_not_found(report, line, sizeof line);
  std::fputs(line, stderr);
  std::fflush(stderr);
}

// `wrenlo doctor`: every device's descriptors, read from what the system
// keeps of them; no device is opened, so nothing reaches any of them.
void usb_check_cable(void (*report)(const CableCheck& check)) {
  static UsbFacts facts;
  facts = UsbFacts{};
  facts.setting_text = std::getenv(USB_SETTING_VARIABLE);
  facts.built_in_ids = built_in_usb_ids();
  UsbCableSetting setting;
  bool built_in = false;
  const char* in_use = usb_setting_in_use(facts.setting_text, &built_in);
  const bool setting_valid = in_use != nullptr && parse_usb_setting(in_use, &setting);
  int error = context != nullptr ? LIBUSB_SUCCESS : libusb_init(&context);
  libusb_device** devices = nullptr;
  ssize_t count = 0;
  if (error != LIBUSB_SUCCESS) {
    context = nullptr;
  } else {
    count = libusb_get_device_list(context, &devices);
    if (count < 0) error = static_cast<int>(count);
  }
  facts.listed = error == LIBUSB_SUCCESS;
  if (!facts.listed) facts.list_problem = libusb_error_name(error);
  for (ssize_t i = 0; facts.listed && i < count; ++i) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(devices[i], &descriptor) != LIBUSB_SUCCESS) continue;
    UsbDeviceSeen seen;
    seen.vendor_id = descriptor.idVendor;
    seen.product_id = descriptor.idProduct;
    seen.bus = libusb_get_bus_number(devices[i]);
    seen.address = libusb_get_device_address(devices[i]);
    std::vector<UsbInterfaceFields> interfaces;
    int config_error = LIBUSB_SUCCESS;
    seen.shape_problem = read_interfaces(devices[i], &interfaces, &config_error) ? cable_shape_problem(interfaces)
                                                                              : "its configuration could not be read";
    const bool named = setting_valid && usb_device_matches(setting, seen.vendor_id, seen.product_id, seen.bus,
                                                           seen.address);
    if (seen.shape_problem != nullptr && !named) continue;
#if defined(__linux__)
    // The node libusb would open; access(2) tells without opening it.
    seen.node = usb_device_node(seen.bus, seen.address);
    seen.may_open = access(seen.node.c_str(), R_OK | W_OK) == 0 ? 1 : 0;
#endif
    facts.devices.push_back(seen);
  }
  if (devices != nullptr) libusb_free_device_list(devices, 1);
  facts.rule = find_udev_rule(UDEV_RULE_DIRECTORIES, UDEV_RULE_DIRECTORY_COUNT);
  report_usb_checks(facts, report);
}

const CableBackend libusb_backend = {
    .name = "libusb",
    .find_cable = usb_find_cable,
    .open_pipe = usb_open_pipe,
    .prepare_pipe = usb_prepare_pipe,
    .write_pipe = usb_write_pipe,
    .read_pipe = usb_read_pipe,
    .explain_not_found = usb_explain_not_found,
    .check_cable = usb_check_cable,
};

}  // namespace

const CableBackend& usb_backend() { return libusb_backend; }

const char* usb_library_version() {
  static char text[64];
  const libusb_version* version = libusb_get_version();
  std::snprintf(text, sizeof text, "libusb %u.%u.%u", version->major, version->minor, version->micro);
  return text;
}
