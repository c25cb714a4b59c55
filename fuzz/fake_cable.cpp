// An in-process cable for the fuzz targets, in the manner of the test
// suite's recording backend: every pipe read is served from the fuzz input,
// so the input plays the cable, the loader or the target program; every
// write is taken whole. When the input is used up the cable is gone.
#include <cstring>

#include "fuzz_support.h"
#include "link/cable_backend.h"
#include "link/link.h"

namespace {

const std::uint8_t* input = nullptr;
std::size_t input_left = 0;
bool present = true;

int fake_find_cable() { return present ? 0 : 1; }

PipeHandle fake_open_pipe(int pipe_number) { return pipe_number; }

void fake_prepare_pipe(PipeHandle) {}

std::int64_t fake_write_pipe(PipeHandle, const void* data, std::size_t length) {
  // Every byte handed to the cable must be readable.
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  volatile std::uint8_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
  return static_cast<std::int64_t>(length);
}

std::int64_t fake_read_pipe(PipeHandle, void* data, std::size_t length) {
  if (input_left == 0 && length > 0) return -1;
  const std::size_t served = length < input_left ? length : input_left;
  if (served > 0) std::memcpy(data, input, served);
  input += served;
  input_left -= served;
  return static_cast<std::int64_t>(served);
}

const CableBackend fake = {
    "fuzz input", fake_find_cable, fake_open_pipe, fake_prepare_pipe, fake_write_pipe, fake_read_pipe, nullptr, nullptr,
};

}  // namespace

// The build links no platform backend: this is the only cable, and it
// reads no setting.
const CableBackend& platform_cable_backend() { return fake; }

const BackendSetting* backend_settings(std::size_t* count) {
  *count = 0;
  return nullptr;
}

const char* backend_usb_library() { return nullptr; }

void fake_cable_load(const std::uint8_t* data, std::size_t size) {
  input = data;
  input_left = size;
  present = true;
  reset_cable_connection();
  use_cable_backend(&fake);
}

void fake_cable_absent() {
  fake_cable_load(nullptr, 0);
  present = false;
}
