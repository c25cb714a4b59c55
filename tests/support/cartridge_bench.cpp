/*
 * Runs the tool against a simulated cable and turns the simulator's transcript into facts that
 * tests can compare. A bench goes through a fixed order: the constructor lays out the loader
 * files, start_sim launches the simulator, run starts the tool on its socket, and stop_sim ends
 * the simulator and parses the transcript. The free functions then scan the parsed frames, each
 * for one connection, and find loader commands by their 18-byte shape. run_with_reader_gone forks
 * the tool itself instead, because it needs control of the pipe behind standard output.
 */
#include "cartridge_bench.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "link/cable_registers.h"

const std::string BANNER_LINE = "*********** TARROW USB CONSOLE TOOL Ver 3.54 + RTC ************\n";
const std::string USAGE_TEXT =
    "FLASH READ ------- wrenlo fr file_name [start_offset len(?? ??k ??m)]\n"
    "FLASH WRITE ------ wrenlo fw file_name [start_offset len(?? ??k ??m)]\n"
    "FLASH APEND ------ wrenlo fa file_name\n"
    "FLASH ALL ERASE -- wrenlo fe\n"
    "SAVE READ -------- wrenlo sr file_name [start_offset len(?? ??k ??m)]\n"
    "SAVE WRITE ------- wrenlo sw file_name [start_offset len(?? ??k ??m)]\n"
    "PGM LOAD & GO ---- wrenlo pgm_file\n"
    "RTC LOAD & GO ---- wrenlo rtc rtc_pgm_file\n"
    "More: wrenlo --help (every command and option), wrenlo doctor (checks a set-up).\n";
// @1 and @2 stand for the descriptors of the first and second open. On a new made.bin the 5000
// bytes are followed by a seek to 4993, so "tail" overwrites bytes 4993 to 4996 and the length
// stays 5000.
const char* const FILE_REQUESTS_SCRIPT =
    "print \"serving\\n\"\n"
    "open \"made.bin\" mode=0x602\n"
    "write fd=@1 count=5000\n"
    "seek fd=@1 offset=-7 origin=2\n"
    "write fd=@1 \"tail\"\n"
    "close fd=@1\n"
    "open \"in.txt\" mode=0x1\n"
    "read fd=@2 count=300\n"
    "read fd=@2 count=300\n"
    "close fd=@2\n"
    "open \"missing.txt\" mode=0x1\n"
    "print \"done\\n\"\n"
    "idle\n"
    "end close\n";
const std::string LINK_FAILED_TEXT = "\nError the link to the cable failed; the operation did not complete.\n";
const std::string MID_COMMAND_TEXT =
    "The loader on the handheld may be in the middle of a command: power-cycle the handheld before the next run.\n";

// Removes the first occurrence; text without the line comes back unchanged.
std::string without_mid_command(std::string text) {
  const std::size_t at = text.find(MID_COMMAND_TEXT);
  if (at != std::string::npos) text.erase(at, MID_COMMAND_TEXT.size());
  return text;
}

// Returns the raw wait status, to be taken apart with WIFEXITED, WIFSIGNALED and the like, or -1
// when the pipe, the fork or the wait fails.
int run_with_reader_gone(const CartridgeBench& bench, const std::vector<std::string>& args,
                         const std::string& read_until) {
  int out[2];
  if (pipe(out) != 0) return -1;
  if (read_until.empty()) {
    // Closed before the fork, so neither process holds a read end and the child's first write
    // already finds no reader.
    close(out[0]);
  } else {
    // One page: a run that writes ahead of its reader soon waits for it.
    fcntl(out[1], F_SETPIPE_SZ, 4096);
  }
  const std::string binary = wrenlo_binary();
  const std::string root = bench.file("root");
  const std::string state = bench.file("state");
  const std::string socket = bench.sim_socket();
  // execv takes non-const pointers but does not change the strings. The pointers lead into binary
  // and args, which must stay alive until the exec.
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    // The child's own copy of the read end would count as a reader, and the tool would never
    // notice that the parent had closed its end.
    if (!read_until.empty()) close(out[0]);
    dup2(out[1], 1);
    // An ignored SIGPIPE is inherited through exec; the default is restored so that the tool
    // starts as it would from a shell.
    signal(SIGPIPE, SIG_DFL);
    if (chdir(bench.path().c_str()) != 0) _exit(126);
    setenv("WRENLO_ROOT", root.c_str(), 1);
    setenv("WRENLO_CABLE", socket.c_str(), 1);
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    setenv("XDG_CACHE_HOME", (bench.path() + "/cache").c_str(), 1);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  // Without this the parent would itself keep the write end open, and the read below would never
  // see end of file after the child exits.
  close(out[1]);
  if (!read_until.empty()) {
    // Until the text is there or the run has closed its end.
    std::string seen;
    char chunk[256];
    ssize_t got = 0;
    // The search covers everything read so far, so a text split between two chunks is still found.
    // An interrupted read is tried again.
    while (seen.find(read_until) == std::string::npos && (got = read(out[0], chunk, sizeof chunk)) != 0) {
      if (got > 0) seen.append(chunk, static_cast<std::size_t>(got));
      if (got < 0 && errno != EINTR) break;
    }
    close(out[0]);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return status;
}

namespace {

// Two digits make a byte: "0381" gives 03 81. An empty string gives no bytes, and an odd last
// digit is dropped.
ByteVector from_hex(const std::string& text) {
  ByteVector bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Low byte first: 12 00 FF FF gives 0xFFFF0012. The caller must make sure that at + 3 is inside
// the vector.
std::uint32_t le32(const ByteVector& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Two head bytes and four 32-bit words make the 18 bytes, so after this check the words at 2, 6,
// 10 and 14 can be read without a further size test.
bool is_loader_command(const TranscriptFrame& f) {
  return f.from_host && f.type == 'W' && f.pipe == 0 && f.data.size() == 18 && f.data[0] == 0x00 && f.data[1] == 0x04;
}

}  // namespace

// A file that cannot be opened gives no frames. The first two fields lose their leading letter
// before they are read as numbers: "c1 f12 > W 0 2 0381" is connection 1, frame 12, a host write
// of two bytes to pipe 0.
std::vector<TranscriptFrame> parse_transcript(const std::string& path) {
  std::vector<TranscriptFrame> frames;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string connection, frame, direction, type;
    fields >> connection >> frame >> direction >> type;
    if (frame.empty() || frame[0] != 'f' || type.empty()) continue;  // notes
    TranscriptFrame f;
    f.connection = static_cast<unsigned>(std::stoul(connection.substr(1)));
    f.frame = std::stoul(frame.substr(1));
    f.from_host = direction == ">";
    f.type = type[0];
    std::string hex;
    // The two directions have different columns: a host frame names its pipe first, while an
    // answer has a pipe only for type D and then a length and perhaps bytes. Columns that are
    // absent leave the fields at zero or empty.
    if (f.from_host) {
      fields >> f.pipe;
      if (f.type == 'W' || f.type == 'R') fields >> f.length;
      if (f.type == 'W') fields >> hex;
    } else {
      if (f.type == 'D') fields >> f.pipe;
      fields >> f.length >> hex;
    }
    f.data = from_hex(hex);
    frames.push_back(std::move(f));
  }
  return frames;
}

std::vector<std::string> loader_commands(const std::vector<TranscriptFrame>& frames, unsigned connection) {
  std::vector<std::string> commands;
  char text[64];
  for (const TranscriptFrame& f : frames) {
    if (f.connection != connection || !is_loader_command(f)) continue;
    std::snprintf(text, sizeof text, "%X %X %X %X", le32(f.data, 2), le32(f.data, 6), le32(f.data, 10),
                  le32(f.data, 14));
    commands.push_back(text);
  }
  return commands;
}

// Once the code is seen, collection goes on to the end of the connection, so data sent for later
// commands is included too.
ByteVector data_sent_after(const std::vector<TranscriptFrame>& frames, unsigned connection, std::uint32_t code) {
  ByteVector data;
  bool seen = false;
  for (const TranscriptFrame& f : frames) {
    if (f.connection != connection || !f.from_host || f.type != 'W') continue;
    if (is_loader_command(f) && le32(f.data, 2) == code) seen = true;
    if (seen && f.pipe == 2) data.insert(data.end(), f.data.begin(), f.data.end());
  }
  return data;
}

// Pairs each ROM read command with the answers to its chunk requests. A command for 0x10000 bytes
// followed by two chunks answered with 0x8000 each gives length 0x10000 and delivered 0x10000.
std::vector<ReadCommand> rom_read_commands(const std::vector<TranscriptFrame>& frames, unsigned connection) {
  std::vector<ReadCommand> reads;
  bool chunk_asked = false;
  for (const TranscriptFrame& f : frames) {
    if (f.connection != connection) continue;
    if (f.from_host && f.type == 'W' && f.pipe == 0) {
      // The word at 10 is the command's second argument, the length.
      if (is_loader_command(f) && le32(f.data, 2) == LC_ROM_READ) reads.push_back({le32(f.data, 10), 0});
      // A long read request: 64 bytes, OP_READ, the word count, code 7.
      chunk_asked = !reads.empty() && f.data.size() == 64 && f.data[0] == 0x01 && f.data[3] == 0x07;
    } else if (!f.from_host && f.type == 'R' && chunk_asked) {
      // Only the first R answer after a chunk request counts, so answers to other reads do not
      // swell the sum. The flag is set only when reads has an entry, which makes back() valid.
      reads.back().delivered += f.length;
      chunk_asked = false;
    }
  }
  return reads;
}

unsigned long nth_command_frame(const std::vector<TranscriptFrame>& frames, unsigned connection, const ByteVector& head,
                                int n) {
  for (const TranscriptFrame& f : frames) {
    if (f.connection != connection || !f.from_host || f.type != 'W' || f.pipe != 0) continue;
    // The size test comes first so that equal stays inside the frame, and n goes down only on a
    // match. Fewer than n matches end in 0.
    if (f.data.size() >= head.size() && std::equal(head.begin(), head.end(), f.data.begin()) && --n == 0)
      return f.frame;
  }
  return 0;
}

// The first telling frame decides: the exact boot write or pipe-2 data means yes, a loader command
// means no, since pipe-2 data after it belongs to a command.
bool booted_or_uploaded(const std::vector<TranscriptFrame>& frames, unsigned connection) {
  const ByteVector boot_pattern_write = {0x03, 0x82, 0x98, 0xBA, 0xDC, 0xFE};
  for (const TranscriptFrame& f : frames) {
    if (f.connection != connection || !f.from_host || f.type != 'W') continue;
    if (f.pipe == 0 && f.data == boot_pattern_write) return true;
    if (f.pipe == 0 && is_loader_command(f)) return false;  // an upload comes before every command
    if (f.pipe == 2) return true;
  }
  return false;
}

std::string rom_line(unsigned size) {
  char text[64];
  std::snprintf(text, sizeof text, "FLASH ROM SIZE=0x%X\n", size);
  return text;
}

// Needs from <= to <= bytes.size(); equal bounds give an empty vector.
ByteVector slice(const ByteVector& bytes, std::size_t from, std::size_t to) {
  return ByteVector(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to));
}

std::string hex_of(const ByteVector& bytes) {
  std::string text;
  char item[4];
  for (unsigned char byte : bytes) {
    std::snprintf(item, sizeof item, text.empty() ? "%02X" : " %02X", byte);
    text += item;
  }
  return text;
}

// The same size and seed give the same bytes on every run, and a shorter pattern is the start of a
// longer one. The byte comes from bits 16 to 23 because the low bits of such a generator repeat
// quickly. With seed 0 the first state is 0x41C67EA6, so the first byte is 0xC6.
ByteVector pattern_of(std::size_t size, unsigned seed) {
  ByteVector bytes(size);
  std::uint32_t state = seed * 2654435761u + 1;
  for (unsigned char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<unsigned char>(state >> 16);
  }
  return bytes;
}

CartridgeBench::CartridgeBench() {
  make_dirs(dir_.file("root/agb/devkitadv/wramloader"));
  make_dirs(dir_.file("root/agb/devkitadv/fwbulib_hs"));
  // The two loader files differ in size and seed, so a test can tell which one was sent.
  write_file_bytes(dir_.file("root/agb/devkitadv/wramloader/fwlib.bin"), pattern_of(0x300, 1));
  write_file_bytes(dir_.file("root/agb/devkitadv/fwbulib_hs/fwlib.bin"), pattern_of(0x1234, 2));
}

bool CartridgeBench::start_sim(std::vector<std::string> options) {
  options.insert(options.end(), {"--loader-root", dir_.file("root"), "--transcript", dir_.file("transcript.txt")});
  sim_ = std::make_unique<SimProcess>(options);
  return sim_->started();
}

// Needs an earlier start_sim. The simulator is stopped before the file is parsed, so the
// transcript is read after its writer has ended; until then transcript() holds what the previous
// stop read.
int CartridgeBench::stop_sim() {
  int status = sim_->stop();
  transcript_ = parse_transcript(dir_.file("transcript.txt"));
  return status;
}

ProcessResult CartridgeBench::run(const std::vector<std::string>& args) {
  ProcessOptions options;
  options.working_directory = dir_.path();
  // State and cache point into the bench's directory, which keeps a run away from the user's own
  // files and from other benches.
  options.environment = {{"WRENLO_ROOT", dir_.file("root")},
                         {"WRENLO_CABLE", sim_->socket_path()},
                         {"XDG_STATE_HOME", dir_.file("state")},
                         {"XDG_CACHE_HOME", dir_.file("cache")}};
  return run_wrenlo(args, options);
}
