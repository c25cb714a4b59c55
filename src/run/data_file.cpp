#include "run/data_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/directory_facts.h"
#include "platform/platform.h"
#include "run/dump_report.h"
#include "run/free_name.h"
#include "run/interruption.h"
#include "run/messages.h"
#include "run/outside_text.h"
#include "run/run_exit.h"
#include "run/run_options.h"
#include "run/standard_output.h"
#include "run/transfer_stage.h"

namespace {

// The pending output of a read command (its temporary name and the path
// it replaces are the data file's), removed if the run fails.
const DataFile* pending = nullptr;
// fr DIR/, sr DIR/: the folder as typed, with a separator at its end, who
// names the file in it, and the file chosen at the end, which the output
// replaces instead of the data file's target (the folder's placeholder
// "dump", which only placed the temporary file); empty: the output is a
// file name.
char output_folder[DATA_FILE_PATH_ROOM];
OutputNamer output_namer = nullptr;
char folder_target[DATA_FILE_PATH_ROOM];
char folder_target_stem[DATA_FILE_PATH_ROOM];  // its name without the extension
// The folder was made for this run (DIR/ not there yet): removed again,
// when still empty, if the run fails (unless a report goes beside the
// dump: then it holds the report).
bool folder_made = false;
// Standard output's reader went away: the data has nowhere to go.
bool reader_gone = false;
// The data file this run opened and has not finished; the request that
// names it stays as prepare_run left it.
const DataFile* open_one = nullptr;

const char* shown_name(const RunRequest& request) {
  return request.data_file.name != nullptr ? shown_file_name(request.data_file.name) : "(null)";
}

void forget_pending_output() {
  pending = nullptr;
  set_failure_cleanup(nullptr);
  set_signal_cleanup(nullptr);
}

void discard_pending_output() {
  if (pending == nullptr) return;
  if (open_one == pending) {
    std::fclose(pending->stream);
    open_one = nullptr;
  }
  remove_file_quietly(pending->temp_name);
  // A report beside the dump still goes into it.
  if (folder_made && !run_options.report_beside_dump) remove_empty_folder_quietly(output_folder);
  forget_pending_output();
}

// From a signal handler: only what is safe there.
void remove_pending_output_on_signal() {
  if (const DataFile* output = pending) {
    remove_file_quietly(output->temp_name);
    if (folder_made) remove_empty_folder_quietly(output_folder);
  }
}

// The tool's message, then on standard error the path tried and why.
[[noreturn]] void cannot_open(const RunRequest& request, const char* tried, int error) {
  say("Can't open %s file.\n", shown_name(request));
  if (tried != nullptr) explain("can't open %s: %s", shown_file_name(tried), system_reason(error));
  fail_run(RunFailure::file);
}

[[noreturn]] void data_file_failure(const RunRequest& request, const char* what) {
  const int error = errno;
  say("\nError: can't %s %s file; the operation did not complete.\n", what, shown_name(request));
  if (error != 0) explain("can't %s %s: %s", what, shown_name(request), system_reason(error));
  fail_run(RunFailure::file);
}

// The data of `fr -` could not be written: standard output's own one line,
// with the system's reason, which is lost by the time the run ends.
[[noreturn]] void standard_output_failure(int error) {
  say_standard_output_failure(error);
  fail_run(RunFailure::file);
}

// The path the finished output replaces.
const char* target_of(const DataFile& file) { return folder_target[0] != '\0' ? folder_target : file.target; }

// The operation completed but its output cannot take the target's place
// (another program holds the target, a folder took its name): the data
// stays under its temporary name, which the message gives, rather than
// being thrown away after a whole read.
[[noreturn]] void keep_output_aside(const RunRequest& request) {
  const int error = errno;
  const char* kept = request.data_file.temp_name;
  forget_pending_output();  // not removed by the failure's cleanup
  say("\nError: can't replace %s file; the data read is kept in %s.\n", shown_name(request), shown_file_name(kept));
  explain("can't replace %s with %s: %s", shown_file_name(target_of(request.data_file)), shown_file_name(kept),
          system_reason(error));
  fail_run(RunFailure::file);
}

bool is_separator(char c) { return c == '/' || c == path_separator(); }

// --report alone, and the output is a file's name: before anything is made.
[[noreturn]] void refuse_report_without_file() {
  say("%s", REPORT_NEEDS_FILE);
  fail_run(RunFailure::usage);
}

bool ends_in_separator(const char* name) {
  const std::size_t length = std::strlen(name);
  return length > 0 && is_separator(name[length - 1]);
}

// A name that ends in a separator, or a folder this user may create files
// in (one that cannot be reached or written is refused as before, with the
// system's reason).
bool names_a_folder(const char* name) { return ends_in_separator(name) || directory_write_problem(name) == 0; }

// fr DIR/, sr DIR/ where DIR is not there: made, as mkdir makes it (the
// folder above must be there), so that the name means a folder however
// the run goes on.
void make_missing_folder(const RunRequest& request) {
  const char* name = request.data_file.name;
  if (!ends_in_separator(name) || directory_write_problem(name) != ENOENT) return;
  if (!make_output_folder(name)) {
    const int error = errno;
    say("Can't open %s file.\n", shown_name(request));
    explain("can't make the folder %s: %s", shown_file_name(name), system_reason(error));
    fail_run(RunFailure::file);
  }
  folder_made = true;
  say("Made the folder %s for the dump.\n", shown_file_name(name));
}

// The namer's name split at its extension's dot.
void split_name(const char* name, char* stem, std::size_t room, const char** extension) {
  const char* dot = std::strrchr(name, '.');
  *extension = dot != nullptr ? dot : "";
  std::snprintf(stem, room, "%.*s", static_cast<int>(dot != nullptr ? dot - name : std::strlen(name)), name);
}

// The folder's file as the namer names it, with " (2)", " (3)" ... before
// the extension while the name is taken (with a report beside the dump,
// while the report's name is), put in place by a move that never replaces.
bool place_in_folder(const RunRequest& request) {
  char chosen[1024] = "dump";
  start_new_line();
  if (output_namer != nullptr) output_namer(chosen, sizeof chosen, true);
  char stem[sizeof chosen];
  const char* extension = "";
  split_name(chosen, stem, sizeof stem, &extension);
  const FreeName name = {output_folder, stem, extension, run_options.report_beside_dump ? ".txt" : nullptr};
  const int taken =
      move_to_free_name(request.data_file.temp_name, name, place_new_file, folder_target, sizeof folder_target);
  if (taken == 0) return false;
  free_name_stem(name, taken, folder_target_stem, sizeof folder_target_stem);
  say("Saved as %s.\n", shown_file_name(folder_target));
  return true;
}

}  // namespace

bool output_names_folder(const RunRequest& request) {
  return output_folder[0] != '\0' && pending == &request.data_file;
}

bool output_folder_and_stem(char* folder, std::size_t folder_room, char* stem, std::size_t stem_room) {
  if (output_folder[0] == '\0') return false;
  std::snprintf(folder, folder_room, "%s", output_folder);
  if (folder_target_stem[0] != '\0') {
    std::snprintf(stem, stem_room, "%s", folder_target_stem);
    return true;
  }
  // The dump was not put in place: the name it would have had.
  char chosen[1024] = "dump";
  if (output_namer != nullptr) output_namer(chosen, sizeof chosen, false);
  const char* extension = "";
  split_name(chosen, stem, stem_room, &extension);
  return true;
}

const char* named_output_file() { return folder_target; }

void set_output_namer(OutputNamer choose) { output_namer = choose; }

std::FILE* open_input_file(const char* name) {
  std::FILE* file = open_file(name, "rb");
  if (file == nullptr) return nullptr;
  if (is_open_directory(file)) {
    std::fclose(file);
    errno = EISDIR;
    return nullptr;
  }
  return file;
}

void open_data_file_for_writing(RunRequest& request) {
  const char* name = request.data_file.name;
  if (name == nullptr) cannot_open(request, nullptr, 0);
  output_folder[0] = '\0';
  folder_target[0] = '\0';
  folder_target_stem[0] = '\0';
  folder_made = false;
  if (std::strcmp(name, STANDARD_OUTPUT_NAME) == 0) {
    if (run_options.report_beside_dump) refuse_report_without_file();
    // Binary data on a terminal helps nobody and can upset it.
    if (stdout_is_terminal()) {
      say("Standard output is a terminal: give a file name, or send the data into a pipe or a file.\n");
      fail_run(RunFailure::usage);
    }
    // Bytes, not text: no line end of the cartridge's data is translated.
    set_binary_output(stdout);
    request.data_file.stream = stdout;
    open_one = &request.data_file;
    reader_gone = false;
    return;
  }
  DataFile& file = request.data_file;
  make_missing_folder(request);
  if (names_a_folder(name)) {
    // The temporary file goes into the folder; its name comes at the end.
    const std::size_t length = std::strlen(name);
    const int folder = std::snprintf(output_folder, sizeof output_folder, "%s%s", name,
                                     is_separator(name[length - 1]) ? "" : (path_separator() == '/' ? "/" : "\\"));
    const int target = std::snprintf(file.target, sizeof file.target, "%sdump", output_folder);
    if (folder < 0 || target < 0 || static_cast<std::size_t>(target) >= sizeof file.target) {
      output_folder[0] = '\0';
      cannot_open(request, name, ENAMETOOLONG);
    }
  } else if (run_options.report_beside_dump) {
    refuse_report_without_file();
  } else switch (inspect_output_target(name, file.target, sizeof file.target)) {
    case OutputTarget::not_writable: {
      const int error = errno != 0 ? errno : EACCES;
      cannot_open(request, file.target, error);
    }
    case OutputTarget::dangling_link:
      say("Can't open %s file.\n", shown_name(request));
      explain("%s is a symbolic link to a file that does not exist; remove the link or make its file first",
              shown_name(request));
      fail_run(RunFailure::file);
    case OutputTarget::special_file:
      // A FIFO or a device is written in place; there is nothing to keep.
      file.stream = open_file(file.target, "wb");
      if (file.stream == nullptr) cannot_open(request, file.target, errno);
      open_one = &file;
      file.target[0] = '\0';
      return;
    case OutputTarget::absent:
    case OutputTarget::regular_file:
      break;
  }
  file.stream = create_temp_beside(file.target, file.temp_name, sizeof file.temp_name);
  if (file.stream == nullptr) {
    const int error = errno;
    file.temp_name[0] = '\0';
    cannot_open(request, file.target, error);
  }
  pending = &file;
  open_one = &file;
  set_failure_cleanup(discard_pending_output);
  set_signal_cleanup(remove_pending_output_on_signal);
}

void open_data_file_for_reading(RunRequest& request) {
  const char* name = request.data_file.name;
  if (name == nullptr) cannot_open(request, nullptr, 0);
  request.data_file.stream = open_input_file(name);
  if (request.data_file.stream == nullptr) cannot_open(request, name, errno);
  open_one = &request.data_file;
  long size = -1;
  if (std::fseek(request.data_file.stream, 0, SEEK_END) == 0) size = std::ftell(request.data_file.stream);
  if (size < 0 || std::fseek(request.data_file.stream, 0, SEEK_SET) != 0) {
    say("Can't take the size of %s file.\n", shown_name(request));
    fail_run(RunFailure::file);
  }
  if (size > INT32_MAX) {
    say("%s file is too large: 0x%lX bytes, at most 0x7FFFFFFF can be sent.\n", shown_name(request),
                static_cast<unsigned long>(size));
    fail_run(RunFailure::file);
  }
  request.data_file.size = static_cast<std::int32_t>(size);
}

std::size_t read_data_file(const RunRequest& request, void* buffer, std::size_t bytes) {
  errno = 0;  // so a failure's reason is this read's
  std::size_t got = std::fread(buffer, 1, bytes, request.data_file.stream);
  if (got < bytes && std::ferror(request.data_file.stream)) data_file_failure(request, "read");
  return got;
}

void rewind_data_file(const RunRequest& request) {
  if (std::fseek(request.data_file.stream, 0, SEEK_SET) != 0) data_file_failure(request, "read");
}

void write_data_file(const RunRequest& request, const void* buffer, std::size_t bytes) {
  if (reader_gone) return;
  errno = 0;
  if (std::fwrite(buffer, 1, bytes, request.data_file.stream) == bytes) return;
  // The reader of standard output went away: the run stops at its next
  // safe point, not in the middle of a command, as SIGPIPE asks it to
  // (which Windows does not raise; there the failed write asks).
  const int error = errno;
  if (request.data_file.stream == stdout && output_reader_gone(error)) {
    record_interruption(READER_GONE_SIGNAL);
    reader_gone = true;
    return;
  }
  if (request.data_file.stream == stdout) standard_output_failure(error);
  data_file_failure(request, "write");
}

bool output_can_be_read_back(const RunRequest& request) { return pending == &request.data_file; }

std::FILE* reopen_output_for_reading(const RunRequest& request) {
  if (!output_can_be_read_back(request)) return nullptr;
  errno = 0;
  if (std::fflush(request.data_file.stream) != 0) data_file_failure(request, "write");
  std::FILE* again = open_file(request.data_file.temp_name, "rb");
  if (again == nullptr) data_file_failure(request, "read");
  return again;
}

void finish_data_file(const RunRequest& request) {
  if (open_one == nullptr || open_one != &request.data_file) return;
  // The last safe point of a read: a stop asked during its last block keeps
  // the previous file.
  if (request.mode == MODE_FR || request.mode == MODE_SR) {
    at_end_of_reading(pending == &request.data_file ? shown_name(request) : nullptr);
  }
  errno = 0;
  bool written = std::fflush(request.data_file.stream) == 0 && std::ferror(request.data_file.stream) == 0;
  const int error = errno;
  // Standard output stays open for the messages that may follow.
  const bool on_stdout = request.data_file.stream == stdout;
  bool closed = on_stdout || std::fclose(request.data_file.stream) == 0;
  open_one = nullptr;  // closed above, whatever happens next
  if (!written && on_stdout) standard_output_failure(error);
  if (!written || !closed) data_file_failure(request, "write");
  if (pending == &request.data_file) {
    const bool placed = output_folder[0] != '\0'
                            ? place_in_folder(request)
                            : replace_with_temp(request.data_file.temp_name, request.data_file.target);
    if (!placed) keep_output_aside(request);
    forget_pending_output();
  }
}

void close_unfinished_data_file() {
  if (open_one != nullptr && open_one->stream != stdout) std::fclose(open_one->stream);
  open_one = nullptr;
  // The next run's output names no folder until it opens one.
  output_folder[0] = '\0';
  folder_target_stem[0] = '\0';
  folder_made = false;
}
