/*
 * Plays a parsed script as a state machine that the host's own transfers drive. script_poll marks
 * the current entry as ready to fetch, and the next one-word OP_READ header makes begin_request
 * lay the request out as a list of steps. Later headers and data move through those steps in
 * order; when the last is done, finish_request writes a results line and enters the next entry.
 * All state is file-wide, so there is one script, one results file and one run at a time.
 * script_load must come before script_start, which resets the run.
 */
#include "sim/script/sim_script_player.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "link/byte_order.h"
#include "link/link.h"
#include "services/host_requests.h"
#include "sim/script/sim_script_parser.h"
#include "sim/sim_in_pipe.h"
#include "sim/sim_report.h"

namespace sim {

namespace {

enum StepRole {
  ROLE_SEND,        // words the target sends to the host
  ROLE_REPLY,       // one word the host sends back
  ROLE_READ_DATA,   // the block of a HOST_READ reply
};

struct Step {
  StepRole role = ROLE_SEND;
  const std::uint8_t* data = nullptr;  // ROLE_SEND
  std::uint32_t words = 0;
  const char* what = "";
};

// Must not change while a request is in progress, because the steps point into the blocks of its
// entries.
std::vector<ScriptEntry> script;
std::FILE* results = nullptr;
std::uint64_t connection_number = 0;

bool started = false;
bool ended = false;
bool in_request = false;
// Set by a poll that finds an entry to send, and cleared when the request code is fetched: the
// host has to poll before its first fetch.
bool fetch_allowed = false;
std::size_t next_entry = 0;
// Polls still to be answered "not ready". It is above 0 whenever the current entry is a wait,
// since enter passes over waits of 0.
std::uint32_t wait_left = 0;

// The longest requests take five steps, for example HOST_SEEK with four words sent and one reply.
Step steps[6];
int step_count = 0;
int step_index = 0;
std::uint32_t step_done = 0;      // words of the current step already moved
std::uint32_t transfer_words = 0; // words of the OP_WRITE header being answered
// Indexed by step number, so the rows of steps that are not single words stay unused.
std::uint8_t word_bytes[6][4];    // single words the target sends
std::uint32_t request_fd = 0;
std::uint32_t reply = 0;          // the last ROLE_REPLY word
// Holds every reply to an open in this run, failed ones included, so that the Nth open stays at
// index N - 1.
std::vector<std::int32_t> open_replies;
std::vector<std::uint8_t> read_data;
std::string line_text;            // reused for results lines

const ScriptEntry& current() { return script[next_entry]; }

// Each line is flushed at once, so the results written so far survive if the simulator is killed.
// Without a results file the line is dropped.
void write_result(const std::string& text) {
  if (results == nullptr) return;
  std::fputs(text.c_str(), results);
  std::fputc('\n', results);
  std::fflush(results);
}

// Moves to entry `index`, entering waits and the end.
void enter(std::size_t index) {
  next_entry = index;
  if (next_entry < script.size() && current().kind == SCRIPT_WAIT) {
    wait_left = current().value;
    // script_poll decrements before it tests, so a wait entered with 0 would wrap round to
    // 4294967295 polls.
    if (wait_left == 0) {
      enter(index + 1);
      return;
    }
  }
  // next_entry stays on the end entry, where script_close_pending looks for its close flag.
  if (next_entry >= script.size() || current().kind == SCRIPT_END) {
    ended = true;
    write_result("end");
  }
}

// The word is kept in word_bytes because the step holds only a pointer, which must stay good until
// the host fetches it.
void add_send_word(std::uint32_t value, const char* what) {
  int index = step_count++;
  store_le32(word_bytes[index], value);
  steps[index] = {ROLE_SEND, word_bytes[index], 1, what};
}

void add_step(StepRole role, const std::uint8_t* data, std::uint32_t words, const char* what) {
  steps[step_count++] = {role, data, words, what};
}

// A reference to an open is 1-based and needs that open to have been answered already: value 1
// gives open_replies[0]. Entries without a descriptor carry the default, which is the plain number
// 0.
std::uint32_t resolve_fd(const ScriptDescriptor& fd) {
  if (!fd.from_open) return fd.value;
  return static_cast<std::uint32_t>(open_replies[fd.value - 1]);
}

// Only lays out the steps and moves nothing; the header that caused the call then moves step 0,
// the request code.
void begin_request() {
  const ScriptEntry& entry = current();
  step_count = 0;
  step_index = 0;
  step_done = 0;
  request_fd = resolve_fd(entry.fd);
  switch (entry.kind) {
    case SCRIPT_PRINT:
      add_send_word(HOST_PRINT, "the request code HOST_PRINT");
      add_send_word(entry.words, "the word count of HOST_PRINT");
      add_step(ROLE_SEND, entry.block.data(), entry.words, "the text of HOST_PRINT");
      break;
    case SCRIPT_OPEN:
      add_send_word(HOST_OPEN, "the request code HOST_OPEN");
      add_send_word(entry.words, "the word count of HOST_OPEN");
      add_step(ROLE_SEND, entry.block.data(), entry.words, "the file name of HOST_OPEN");
      add_send_word(entry.value, "the mode word of HOST_OPEN");
      add_step(ROLE_REPLY, nullptr, 1, "the descriptor reply to HOST_OPEN");
      break;
    case SCRIPT_CLOSE:
      add_send_word(HOST_CLOSE, "the request code HOST_CLOSE");
      add_send_word(request_fd, "the descriptor of HOST_CLOSE");
      break;
    case SCRIPT_READ:
      add_send_word(HOST_READ, "the request code HOST_READ");
      add_send_word(request_fd, "the descriptor of HOST_READ");
      add_send_word(entry.value, "the byte count of HOST_READ");
      add_step(ROLE_REPLY, nullptr, 1, "the byte-count reply to HOST_READ");
      // The size is not known yet. script_write_data sets it from the byte-count reply, before
      // this step is reached.
      add_step(ROLE_READ_DATA, nullptr, 0, "the data block of the reply to HOST_READ");
      // Clearing keeps the capacity that script_load reserved.
      read_data.clear();
      break;
    case SCRIPT_WRITE:
      add_send_word(HOST_WRITE, "the request code HOST_WRITE");
      add_send_word(request_fd, "the descriptor of HOST_WRITE");
      add_send_word(entry.value, "the byte count of HOST_WRITE");
      add_step(ROLE_SEND, entry.block.data(), entry.words, "the data of HOST_WRITE");
      break;
    case SCRIPT_SEEK:
      add_send_word(HOST_SEEK, "the request code HOST_SEEK");
      add_send_word(request_fd, "the descriptor of HOST_SEEK");
      add_send_word(entry.value, "the offset of HOST_SEEK");
      add_send_word(entry.origin, "the origin of HOST_SEEK");
      add_step(ROLE_REPLY, nullptr, 1, "the position reply to HOST_SEEK");
      break;
    case SCRIPT_IDLE:
      add_send_word(HOST_IDLE, "the idle word HOST_IDLE");
      break;
    case SCRIPT_EXIT:
      add_send_word(HOST_EXIT, "the request code HOST_EXIT");
      add_send_word(entry.value, "the status of HOST_EXIT");
      break;
    // Waits and ends do not get here: script_poll allows no fetch on a wait, and an end entry sets
    // ended.
    default:  // SCRIPT_WORD
      add_send_word(entry.value, "a raw word");
      break;
  }
  in_request = true;
}

// Grows the string once and then fills it in place, high digit first: the byte 0x3F is appended as
// "3f".
void append_hex(std::string* out, const std::uint8_t* data, std::size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::size_t at = out->size();
  out->resize(at + 2 * length);
  for (std::size_t i = 0; i < length; ++i) {
    (*out)[at + 2 * i] = digits[data[i] >> 4];
    (*out)[at + 2 * i + 1] = digits[data[i] & 15];
  }
}

// Replies are held unsigned but recorded signed, so 0xFFFFFFFF reads as -1.
std::string signed_text(std::uint32_t value) { return std::to_string(static_cast<std::int32_t>(value)); }

// Runs after the last step has moved. The line is written before enter is called, because enter
// changes the current entry and may itself write "end".
void finish_request() {
  const ScriptEntry& entry = current();
  line_text.clear();
  char hex[16];
  switch (entry.kind) {
    case SCRIPT_PRINT:
      line_text = "print words=" + std::to_string(entry.words);
      break;
    case SCRIPT_OPEN:
      // Stored before the line is built, so the size is already the 1-based index: the first open
      // gives index=1.
      open_replies.push_back(static_cast<std::int32_t>(reply));
      std::snprintf(hex, sizeof hex, "0x%X", entry.value);
      line_text = "open index=" + std::to_string(open_replies.size()) + " mode=" + hex + " fd=" + signed_text(reply);
      break;
    case SCRIPT_CLOSE:
      line_text = "close fd=" + signed_text(request_fd);
      break;
    case SCRIPT_READ: {
      line_text = "read fd=" + signed_text(request_fd) + " count=" + std::to_string(entry.value) +
                  " n=" + signed_text(reply) + " data=";
      // Shows only the bytes the host counted, not the padding of the last word: a reply of 5
      // brings 2 words, 8 bytes, of which 5 are shown. A reply of -1 shows none.
      std::size_t shown = reply == 0xFFFFFFFFu ? 0 : reply;
      append_hex(&line_text, read_data.data(), shown);
      break;
    }
    case SCRIPT_WRITE:
      line_text = "write fd=" + signed_text(request_fd) + " count=" + std::to_string(entry.value);
      break;
    case SCRIPT_SEEK:
      line_text = "seek fd=" + signed_text(request_fd) + " offset=" + signed_text(entry.value) +
                  " origin=" + signed_text(entry.origin) + " pos=" + signed_text(reply);
      break;
    case SCRIPT_IDLE:
      line_text = "idle";
      break;
    case SCRIPT_EXIT:
      line_text = "exit status=" + signed_text(entry.value);
      break;
    default:
      std::snprintf(hex, sizeof hex, "0x%08X", entry.value);
      line_text = std::string("word value=") + hex;
      break;
  }
  write_result(line_text);
  in_request = false;
  enter(next_entry + 1);
}

// Checks a transfer of `words` against the current step: a step of up to
// 65535 words moves in one transfer; a longer one in several.
bool transfer_fits(std::uint32_t words, bool host_reads) {
  const Step& step = steps[step_index];
  // The host reads what the target sends, so an OP_READ fits a ROLE_SEND step and an OP_WRITE fits
  // the other two roles.
  bool direction_ok = host_reads == (step.role == ROLE_SEND);
  std::uint32_t left = step.words - step_done;
  // A step of 70000 words may move as 65535 and then 4465, but a step of 100 words must move as
  // exactly 100.
  bool size_ok = step.words <= MAX_TRANSFER_WORDS ? words == left : (words >= 1 && words <= left);
  if (direction_ok && size_ok) return true;
  char expected[200];
  script_describe_expected(expected, sizeof expected);
  report_violation("an %s header for %u words; expected %s", host_reads ? "OP_READ" : "OP_WRITE", words, expected);
  return false;
}

// A step of 0 words still takes one (empty) transfer, as the host makes it.
void step_moved(std::uint32_t words) {
  step_done += words;
  // For a step of 0 words this holds at once, so the single empty transfer completes it.
  if (step_done == steps[step_index].words) {
    ++step_index;
    step_done = 0;
  }
  if (step_index == step_count) finish_request();
}

}  // namespace

// An empty path leaves an empty script, which script_start ends as soon as it has begun.
bool script_load(const std::string& path, std::string* error) {
  script.clear();
  if (!path.empty()) {
    if (!load_target_script(path, &script, error)) return false;
  }
  std::size_t largest_read = 0;
  for (const ScriptEntry& entry : script) {
    if (entry.kind == SCRIPT_READ && entry.value > largest_read) largest_read = entry.value;
  }
  // Rounding up to whole words adds at most 3 bytes, so the largest block fits without growing the
  // buffer during play: a count of 5 brings 8 bytes.
  read_data.reserve(largest_read + 4);
  return true;
}

// Closes the results file of an earlier call first, and empties a file that already exists at the
// path.
bool script_open_results(const std::string& path, std::string* error) {
  script_close_results();
  if (path.empty()) return true;
  results = std::fopen(path.c_str(), "w");
  if (results == nullptr) {
    *error = "cannot create the results file " + path;
    return false;
  }
  return true;
}

void script_close_results() {
  if (results != nullptr) std::fclose(results);
  // Cleared so that a second close does nothing and later results are dropped.
  results = nullptr;
}

void script_connection_begin(std::uint64_t connection) {
  connection_number = connection;
  started = false;
  ended = false;
  in_request = false;
  fetch_allowed = false;
}

void script_connection_end() {
  // "stop" marks a run cut off before the script's end; a finished run already has its "end" line.
  if (started && !ended) write_result("stop");
  started = false;
  in_request = false;
  fetch_allowed = false;
}

void script_start() {
  started = true;
  ended = false;
  in_request = false;
  fetch_allowed = false;
  // Descriptor references count the opens of this run, so replies from an earlier one must go.
  open_replies.clear();
  write_result("start connection=" + std::to_string(connection_number));
  // Comes last because an empty script, or one that opens with its end entry, writes "end" here,
  // and that belongs after the start line.
  enter(0);
}

bool script_started() { return started; }
bool script_in_request() { return in_request; }
// A script can also end by running past its last entry, and then there is no current entry to ask.
bool script_close_pending() { return started && ended && next_entry < script.size() && current().close; }

bool script_poll() {
  if (!started || ended) return false;
  if (current().kind == SCRIPT_WAIT) {
    // A wait of 3 answers three polls with false, and the third moves on to the next entry; the
    // fourth poll can then report a request.
    if (--wait_left == 0) enter(next_entry + 1);
    fetch_allowed = false;
    return false;
  }
  fetch_allowed = true;
  return true;
}

bool script_read_header(std::uint32_t words) {
  if (!in_request) {
    // The fetch that starts a request is always one word, the request code, and is accepted only
    // after a poll has reported it ready.
    if (!started || ended || !fetch_allowed || words != 1) {
      char expected[200];
      script_describe_expected(expected, sizeof expected);
      report_violation("an OP_READ header for %u words; expected %s", words, expected);
      return false;
    }
    fetch_allowed = false;
    begin_request();
  }
  // The header that started the request falls through to here and is checked against step 0 like
  // the rest.
  if (!transfer_fits(words, true)) return false;
  const Step& step = steps[step_index];
  std::uint8_t* out = in_pipe_reserve(words * 4, step.what);
  // The copy comes before step_moved, which may finish the request and move to another entry. An
  // empty block may have a null data pointer, so 0 words skip the copy.
  if (words > 0) std::memcpy(out, step.data + static_cast<std::size_t>(step_done) * 4, static_cast<std::size_t>(words) * 4);
  step_moved(words);
  return true;
}

// Only checks and remembers the size; the step advances when script_write_data brings the data.
// The target speaks first in each request, so an OP_WRITE outside one is a violation.
bool script_write_header(std::uint32_t words) {
  if (!in_request) {
    char expected[200];
    script_describe_expected(expected, sizeof expected);
    report_violation("an OP_WRITE header for %u words; expected %s", words, expected);
    return false;
  }
  if (!transfer_fits(words, false)) return false;
  transfer_words = words;
  return true;
}

// Needs a script_write_header that returned true just before it, since that set transfer_words and
// checked the step's direction.
bool script_write_data(const std::uint8_t* data, std::uint32_t length) {
  Step& step = steps[step_index];
  if (step.role == ROLE_REPLY) {
    reply = load_le32(data);
    if (current().kind == SCRIPT_READ) {
      // -1 is let through as a failed read. Other replies above the requested count are refused
      // before they can size the data step.
      if (reply != 0xFFFFFFFFu && reply > current().value) {
        report_violation("the host replied %u bytes to a HOST_READ of %u bytes", reply, current().value);
        return false;
      }
      // The block that follows: (n + 3) / 4 words in 32-bit arithmetic, 0 for -1.
      steps[step_index + 1].words = (reply + 3u) / 4u;
    }
  } else {
    // Long blocks arrive in several transfers and are joined here, padding included.
    read_data.insert(read_data.end(), data, data + length);
  }
  step_moved(transfer_words);
  return true;
}

void script_describe_expected(char* out, std::size_t size) {
  // The tests go from no run, to a request in progress, to an ended script; what remains is a
  // request code that is ready to fetch.
  if (!started || (!in_request && !ended && !fetch_allowed)) {
    std::snprintf(out, size, "a REG_STATUS poll before the request code is fetched");
  } else if (in_request) {
    const Step& step = steps[step_index];
    std::uint32_t left = step.words - step_done;
    std::snprintf(out, size, "an %s header for %u words (%s, script line %d)",
                  step.role == ROLE_SEND ? "OP_READ" : "OP_WRITE", left, step.what, current().line);
  } else if (ended) {
    std::snprintf(out, size, "no transfer: the target script has ended");
  } else {
    std::snprintf(out, size, "an OP_READ header for 1 word (the request code, script line %d)", current().line);
  }
}

}  // namespace sim
