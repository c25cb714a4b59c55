/*
 * Runs the wrenlo program against a simulator process, either straight over the simulator's socket
 * or through usb-bridge, and compares what the two routes put on the wire. The simulator has to be
 * started before a run, because command() and options() pass on its socket path, and stopped
 * before transcripts are compared, because stop_sim() is what loads them. The files of a run live
 * in the rig's own directory unless the caller's environment points elsewhere.
 */
#include "cable_rig.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "ordinary_user.h"
#include "script_results.h"

namespace {

// Names a frame in failure messages by position and size; the byte values are left out.
std::string describe(const TranscriptFrame& f) {
  std::ostringstream text;
  text << "c" << f.connection << " f" << f.frame << (f.from_host ? " > " : " < ") << f.type << " pipe " << f.pipe
       << " length " << f.length << " bytes " << f.data.size();
  return text.str();
}

// Does no bounds check: the caller must make sure four bytes remain at the offset.
std::uint32_t word_at(const ByteVector& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

// The path is fixed at build time; an empty string means there is no bridge to run.
std::string usb_bridge_binary() {
#ifdef WRENLO_USB_BRIDGE_BIN
  return WRENLO_USB_BRIDGE_BIN;
#else
  return "";
#endif
}

// Returns the reason USB runs cannot be made, or an empty string when they can. It starts wrenlo
// once and searches its error output, so the answer describes the binary under test rather than
// the build of the tests.
std::string usb_runs_unavailable() {
  if (usb_bridge_binary().empty()) return "usb-bridge was not built (no umockdev-1.0)";
  // A build without libusb answers every USB run with one line.
  ProcessOptions options;
  options.environment = {{"WRENLO_USB", "0:1"}};
  ProcessResult probe = run_wrenlo({"fe"}, options);
  if (probe.err.find("without USB support") != std::string::npos) return "this wrenlo has no libusb backend";
  return "";
}

CableRig::CableRig(CableKind kind) : kind_(kind) {
  make_dirs(dir_.file("root/agb/devkitadv/wramloader"));
  make_dirs(dir_.file("root/agb/devkitadv/fwbulib_hs"));
  // The arguments are the same for both cable kinds, so the loader files are no source of
  // difference when two rigs' transcripts are compared.
  write_file_bytes(dir_.file("root/agb/devkitadv/wramloader/fwlib.bin"), pattern_of(0x300, 1));
  write_file_bytes(dir_.file("root/agb/devkitadv/fwbulib_hs/fwlib.bin"), pattern_of(0x1234, 2));
  // There from the start, so a listing taken before a run shows it too.
  if (kind_ == CableKind::Usb) write_file_bytes(dir_.file("bridge.log"), {});
}

bool CableRig::start_sim(std::vector<std::string> options) {
  for (std::string& option : options) {
    // A leading '@' stands for the rig's directory, which the caller need not know: "@save.bin"
    // becomes the path of save.bin inside it.
    if (!option.empty() && option[0] == '@') option = dir_.file(option.substr(1));
  }
  options.insert(options.end(), {"--loader-root", dir_.file("root"), "--transcript", dir_.file("transcript.txt"),
                                 "--results", dir_.file("results.txt")});
  sim_ = std::make_unique<SimProcess>(options);
  return sim_->started();
}

// Needs an earlier start_sim(). The transcript is parsed only after the process has been stopped,
// so that it covers the whole session; until then transcript() does not hold this run.
int CableRig::stop_sim() {
  int status = sim_->stop();
  transcript_ = parse_transcript(dir_.file("transcript.txt"));
  return status;
}

std::string CableRig::sim_socket() const { return sim_ ? sim_->socket_path() : ""; }

// Gives the program to launch and its arguments. A virtual cable runs wrenlo itself and ignores
// bridge_options; USB puts the bridge in front, as in: usb-bridge --sim SOCKET --log FILE
// --no-permission -- wrenlo ARGS.
std::pair<std::string, std::vector<std::string>> CableRig::command(const std::vector<std::string>& args,
                                                                   const std::vector<std::string>& bridge_options) const {
  if (kind_ == CableKind::Virtual) return {wrenlo_binary(), args};
  std::vector<std::string> bridge_args = {"--sim", sim_socket(), "--log", dir_.file("bridge.log")};
  bridge_args.insert(bridge_args.end(), bridge_options.begin(), bridge_options.end());
  // Separates the bridge's own options from the command it is to run, so wrenlo's arguments may
  // look like options too.
  bridge_args.push_back("--");
  // With --no-permission, usb-bridge run as root runs the tool as an
  // ordinary user, who must be able to reach the binary.
  const bool lowered = std::find(bridge_options.begin(), bridge_options.end(), "--no-permission") != bridge_options.end();
  bridge_args.push_back(lowered ? reachable_by_ordinary_user(wrenlo_binary()) : wrenlo_binary());
  bridge_args.insert(bridge_args.end(), args.begin(), args.end());
  return {usb_bridge_binary(), bridge_args};
}

ProcessOptions CableRig::options(const std::vector<std::pair<std::string, std::string>>& environment) const {
  ProcessOptions result;
  result.working_directory = dir_.path();
  result.environment = environment;
  // Looks only at the caller's list and only at names, so a variable passed with an empty value
  // still suppresses the default.
  auto given = [&](const char* name) {
    for (const auto& item : environment) {
      if (item.first == name) return true;
    }
    return false;
  };
  if (!given("WRENLO_ROOT")) result.environment.push_back({"WRENLO_ROOT", dir_.file("root")});
  // Over USB the variable is left out, since there the socket goes to the bridge through --sim.
  if (kind_ == CableKind::Virtual && !given("WRENLO_CABLE")) result.environment.push_back({"WRENLO_CABLE", sim_socket()});
  // Save backups and recovery files stay in the rig's directory.
  if (!given("XDG_STATE_HOME")) result.environment.push_back({"XDG_STATE_HOME", dir_.file("state")});
  // So does the dump database's index.
  if (!given("XDG_CACHE_HOME")) result.environment.push_back({"XDG_CACHE_HOME", dir_.file("cache")});
  return result;
}

ProcessResult CableRig::run(const std::vector<std::string>& args, const std::vector<std::string>& bridge_options,
                            const std::vector<std::pair<std::string, std::string>>& environment) {
  auto [program, program_args] = command(args, bridge_options);
  return run_process(program, program_args, options(environment));
}

// Like run(), but hands the caller a process object to own, for tests that act while the program
// is working.
std::unique_ptr<RunningProcess> CableRig::start(const std::vector<std::string>& args,
                                                const std::vector<std::string>& bridge_options,
                                                const std::vector<std::pair<std::string, std::string>>& environment) {
  auto [program, program_args] = command(args, bridge_options);
  return std::make_unique<RunningProcess>(program, program_args, options(environment));
}

std::vector<std::string> CableRig::results() const { return normalized_results(dir_.file("results.txt")); }

// The leading :: picks the free function; the member of the same name would otherwise hide it.
std::vector<long> CableRig::opened_descriptors() const { return ::opened_descriptors(dir_.file("results.txt")); }

// Rereads the whole file on each call, so it can follow a log that is still growing; a file that
// cannot be opened gives an empty string.
std::string CableRig::bridge_log() const {
  std::ifstream in(dir_.file("bridge.log"));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool CableRig::wait_for_bridge_note(const std::string& text, double guard_seconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(guard_seconds);
  // The log is searched before the clock is checked, so text already there is found even with a
  // guard of 0. The search covers the whole log, not just what was added since the call.
  while (bridge_log().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

::testing::AssertionResult same_transcripts(const CableRig& expected, const CableRig& actual) {
  const std::vector<TranscriptFrame>& a = expected.transcript();
  const std::vector<TranscriptFrame>& b = actual.transcript();
  // Descriptors returned to the same open may differ, and only those.
  std::vector<long> fds_a = expected.opened_descriptors();
  std::vector<long> fds_b = actual.opened_descriptors();
  // The lists are paired by index below, so they must be equally long.
  if (fds_a.size() != fds_b.size()) {
    return ::testing::AssertionFailure() << fds_a.size() << " opens over the " << expected.name() << ", "
                                         << fds_b.size() << " over " << actual.name();
  }
  auto same_descriptor = [&](std::uint32_t x, std::uint32_t y) {
    for (std::size_t k = 0; k < fds_a.size(); ++k) {
      // Two words match only as the k-th open of each side: if open k gave 5 here and 7 there, 5
      // against 7 passes but 7 against 5 does not. Negative entries are skipped so they cannot
      // excuse a difference.
      if (fds_a[k] >= 0 && static_cast<std::uint32_t>(fds_a[k]) == x && static_cast<std::uint32_t>(fds_b[k]) == y)
        return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const TranscriptFrame& x = a[i];
    const TranscriptFrame& y = b[i];
    bool same = x.connection == y.connection && x.frame == y.frame && x.from_host == y.from_host &&
                x.type == y.type && x.pipe == y.pipe && x.length == y.length && x.data.size() == y.data.size();
    // Data is compared in four-byte steps from its start; 10 bytes make steps of 4, 4 and 2.
    // Testing same first means both buffers are known to have equal size before either is indexed.
    for (std::size_t at = 0; same && at < x.data.size(); at += 4) {
      std::size_t end = at + 4 < x.data.size() ? at + 4 : x.data.size();
      if (std::equal(x.data.begin() + static_cast<long>(at), x.data.begin() + static_cast<long>(end),
                     y.data.begin() + static_cast<long>(at)))
        continue;
      // Only a full word can be a descriptor, so a differing tail of one to three bytes is a
      // mismatch, and word_at() is not called on it.
      same = end - at == 4 && same_descriptor(word_at(x.data, at), word_at(y.data, at));
    }
    if (!same) {
      return ::testing::AssertionFailure() << "line " << i + 1 << " differs: " << describe(x) << " over the "
                                           << expected.name() << ", " << describe(y) << " over " << actual.name();
    }
  }
  // Checked after the frames, so an early divergence is reported by its line rather than as a mere
  // difference in length.
  if (a.size() != b.size()) {
    return ::testing::AssertionFailure() << a.size() << " transcript lines over the " << expected.name() << ", "
                                         << b.size() << " over " << actual.name();
  }
  // Two empty transcripts would otherwise compare equal and let a test pass with no traffic
  // recorded.
  if (a.empty()) return ::testing::AssertionFailure() << "both transcripts are empty";
  return ::testing::AssertionSuccess() << a.size() << " lines alike";
}
