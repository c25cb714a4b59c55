// A vcable/1 peer for tests: listens on a Unix socket in a thread, accepts
// one connection, records every frame the host sends and answers each W and
// R as the test's responder says. An answer's count and data go in one write,
// so what the host receives does not depend on timing.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct PeerFrame {
  char type = 0;           // 'O', 'P', 'W' or 'R'
  std::uint8_t pipe = 0;
  std::uint32_t value = 0;  // P: the prepare code; W, R: the length
  std::vector<std::uint8_t> data;  // W: the bytes written
};

struct PeerAnswer {
  bool close = false;             // close the connection instead of answering
  std::uint32_t count = 0;        // W: bytes taken; R: bytes delivered
  std::vector<std::uint8_t> data; // R: the bytes (resized to count + extra)
  std::uint32_t extra = 0;        // R: bytes sent beyond what the count announces
};

class ScriptedPeer {
 public:
  using Responder = std::function<PeerAnswer(const PeerFrame&)>;

  // Full answers: every write taken whole, every read answered with zeros.
  static PeerAnswer full_answer(const PeerFrame& frame);

  ScriptedPeer(const std::string& socket_path, Responder responder = full_answer);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // Waits for the connection to end (the host closed it or the responder
  // did) and returns every frame received.
  std::vector<PeerFrame> finish();

 private:
  void serve();
  int listener_ = -1;
  std::string path_;
  Responder responder_;
  std::thread thread_;
  std::vector<PeerFrame> frames_;
};

// The words a cable with the loader resident reads back before a cartridge
// command's own frames: REG_LOADER twice, registers 3 to 6 (no backup, a
// flash ROM of rom_size, erase blocks of 0x20000), the cart variant, and the
// answer to the write of REG_LOADER.
std::vector<std::uint32_t> resident_replies(std::uint32_t rom_size);

// A full answer, whose read data, while `words` has any left, starts with
// the next of them (`next` counts those used).
PeerAnswer answer_with_words(const PeerFrame& frame, const std::vector<std::uint32_t>& words, std::size_t& next);

// "O0", "P2", "W0:3", "R1:4": a short text per frame, for comparing whole
// sequences in one assertion.
std::string describe(const PeerFrame& frame);
std::vector<std::string> describe(const std::vector<PeerFrame>& frames);
