// The host service loop against a hostile target program: the fuzz input
// is every word the cable delivers — REG_STATUS values, request codes,
// counts, descriptors, names, text and data — so the loop meets announced
// counts of any size, names without an end, unknown codes and files in any
// state. The target's files live in memory (fuzz_platform.cpp).
//
// The loop has two ways out: the program's HOST_EXIT, which ends the run
// with a status of 0 to 255 and every file of the program closed, and the
// cable: when the input is used up the run must end with the link-failure
// message and status -1. Never another way, and nothing may be read or
// written outside the tool's buffers.
#include <string>

#include "fuzz_support.h"
#include "link/cable_backend.h"
#include "link/link.h"
#include "services/serve_program.h"

namespace {

const std::string LINK_FAILURE = std::string("\n") + LINK_FAILURE_MESSAGE;

void serve() {
  connect_cable();
  serve_program();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  capture_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_platform_reset();
  fake_cable_load(data, size);
  int status = 0;
  const bool ended = fuzz_run(serve, &status);
  const std::string out = take_stdout();
  if (!ended) fuzz_fail("the service loop returned");
  if (status == -1) {
    if (!ends_with(out, LINK_FAILURE)) fuzz_fail("the service loop ended another way than the link failure", out);
  } else if (status >= 0 && status <= 255) {
    if (fuzz_platform_open_files() != 0) fuzz_fail("the program's exit left files open");
  } else {
    fuzz_fail("the service loop ended with a status other than -1 or 0 to 255", std::to_string(status));
  }
  return 0;
}
