// A bench for end-to-end runs of the cartridge commands: loader files in a
// temporary directory, the simulator with a transcript, the real wrenlo
// binary pointed at both, and readers for what the transcript recorded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim_process.h"
#include "temp_dir.h"
#include "tool_process.h"

using ByteVector = std::vector<unsigned char>;

extern const std::string BANNER_LINE;
// The eight lines of the usage text and the line that points further, as
// every usage error prints them.
extern const std::string USAGE_TEXT;

// A target script that makes each kind of file request (a write in pieces, a
// seek from the end, reads of in.txt, an open that fails), prints around
// them, and then has the cable close the run.
extern const char* const FILE_REQUESTS_SCRIPT;
extern const std::string LINK_FAILED_TEXT;
// Said after a failure that left a loader command unfinished on the handheld.
extern const std::string MID_COMMAND_TEXT;
// The text without that line, for checks that are not about it.
std::string without_mid_command(std::string text);

// One line of the simulator's transcript.
struct TranscriptFrame {
  unsigned connection = 0;
  unsigned long frame = 0;
  bool from_host = false;  // '>' host to cable; '<' the cable's answer
  char type = 0;           // 'O', 'P', 'W', 'R' (or 'D')
  unsigned pipe = 0;       // host frames
  unsigned length = 0;     // W, R: bytes asked (host) or moved (answer)
  ByteVector data;         // host W: the bytes; answer R: the bytes delivered
};

std::vector<TranscriptFrame> parse_transcript(const std::string& path);

// The loader commands one connection sent, in order, as
// "FFFF0012 8000000 10000 0": code and the three arguments in hex.
std::vector<std::string> loader_commands(const std::vector<TranscriptFrame>& frames, unsigned connection);

// The pipe-2 data of one connection after its first loader command with
// `code`, joined.
ByteVector data_sent_after(const std::vector<TranscriptFrame>& frames, unsigned connection, std::uint32_t code);

// What each ROM read command (LC_ROM_READ) of a connection asked for, and
// how many bytes the cable delivered for the chunks read after it.
struct ReadCommand {
  unsigned length = 0;
  unsigned delivered = 0;
};
std::vector<ReadCommand> rom_read_commands(const std::vector<TranscriptFrame>& frames, unsigned connection);

// The host frame number of the n-th (from 1) pipe-0 write in a connection
// whose bytes start with `head`.
unsigned long nth_command_frame(const std::vector<TranscriptFrame>& frames, unsigned connection, const ByteVector& head,
                                int n);

// Whether a connection booted the handheld or uploaded an image.
bool booted_or_uploaded(const std::vector<TranscriptFrame>& frames, unsigned connection);

// "FLASH ROM SIZE=0x20000\n": the identification's ROM line.
std::string rom_line(unsigned size);

// Bytes [from, to) of a vector.
ByteVector slice(const ByteVector& bytes, std::size_t from, std::size_t to);

// "03 81 78": bytes in upper-case hex.
std::string hex_of(const ByteVector& bytes);

ByteVector pattern_of(std::size_t size, unsigned seed);

class CartridgeBench {
 public:
  CartridgeBench();

  // Starts the simulator with the loader root and a transcript added.
  bool start_sim(std::vector<std::string> options);
  // Runs of the tool keep what they must (recovery files, save backups) in
  // the state directory state/wrenlo beneath the bench's directory.
  std::string state_dir() const { return dir_.file("state/wrenlo"); }
  // Stops it; returns its status (0: the host broke no rule) and reads the
  // transcript.
  int stop_sim();
  ProcessResult run(const std::vector<std::string>& args);
  std::string sim_errors() const { return sim_ ? sim_->error_output() : ""; }
  std::string sim_socket() const { return sim_ ? sim_->socket_path() : ""; }
  pid_t sim_pid() const { return sim_ ? sim_->pid() : -1; }

  std::string file(const std::string& name) const { return dir_.file(name); }
  const std::string& path() const { return dir_.path(); }
  const std::vector<TranscriptFrame>& transcript() const { return transcript_; }

 private:
  TempDir dir_;
  std::unique_ptr<SimProcess> sim_;
  std::vector<TranscriptFrame> transcript_;
};

// Runs wrenlo with `args` in the bench's folder (its loader files, its
// simulator, its state folder) with standard output a pipe whose reader is
// gone before the first write, as `wrenlo ... | true` can leave it; returns
// the wait status. With `read_until`, the reader first takes what the run
// prints until it holds that text (`wrenlo ... | head -c 100`), then goes;
// the pipe then holds a page, so the run cannot get far ahead of it.
int run_with_reader_gone(const CartridgeBench& bench, const std::vector<std::string>& args,
                         const std::string& read_until = "");
