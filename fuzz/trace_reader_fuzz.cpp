// The simulator's trace reader fed any file, as --replay reads what a user
// attached to a report: opened and checked, then every operation peeked,
// decoded and described, twice over (a rewind in between, as a second
// connection makes). A trace it accepts must keep every operation's bytes
// within one transfer and its fields within their ranges.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "sim/replay/sim_trace_reader.h"
#include "sim/sim_frames.h"

namespace {
std::string path;
std::vector<std::uint8_t> bytes(sim::MAX_FRAME_PAYLOAD);
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  path = make_scratch_directory() + "/trace.txt";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  write_file(path, std::vector<std::uint8_t>(data, data + size));
  std::string error;
  if (!sim::trace_reader_open(path, &error)) {
    if (error.empty()) fuzz_fail("refused without a message");
    sim::trace_reader_close();
    return 0;
  }
  for (int pass = 0; pass < 2; ++pass) {
    sim::trace_reader_rewind();
    bool ended = false;
    for (const sim::TraceOp* op = sim::trace_peek(); op != nullptr; op = sim::trace_peek()) {
      if (ended) fuzz_fail("an operation after the end line");
      if (op->data_size() > sim::MAX_FRAME_PAYLOAD || op->asked > sim::MAX_FRAME_PAYLOAD) fuzz_fail("a transfer too long");
      if (op->kind == sim::TRACE_WRITE && op->data_size() != op->asked) fuzz_fail("a write without all its bytes");
      if (op->kind == sim::TRACE_READ && op->data_size() != (op->failed() ? 0 : static_cast<std::size_t>(op->moved))) {
        fuzz_fail("a read whose bytes are not those it moved");
      }
      if (op->moved < -1) fuzz_fail("moved below -1");
      sim::trace_decode(*op, bytes.data());
      if (sim::trace_describe(*op).empty()) fuzz_fail("an operation without a description");
      ended = op->kind == sim::TRACE_END;
      sim::trace_take();
    }
  }
  sim::trace_reader_close();
  return 0;
}
