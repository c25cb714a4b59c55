// Operating-system services the tool needs beyond the C library's portable
// part. One implementation per platform (platform/posix, platform/windows),
// chosen by the build.
#pragma once

#include <cstdint>
#include <cstdio>

// Blocking pause of the calling thread; it ends early once the deadline
// below has passed.
void sleep_ms(unsigned milliseconds);

// ---- One deadline for the whole run ----

// After `seconds`, deadline_passed() turns true and any pause in sleep_ms
// ends; the caller notices and ends the run itself. If the process is still
// there `grace_ms` later (stuck in a call that cannot be interrupted), the
// platform writes `overdue_message` to standard output (standard error with
// `to_stderr`) and ends the process at once with `overdue_status`. The
// message must stay valid for the whole run.
void arm_deadline(unsigned seconds, unsigned grace_ms, const char* overdue_message, bool to_stderr,
                  int overdue_status);
bool deadline_passed();

// Runs where the overdue message is written, after it and before the
// process ends: what a run ended at once must still undo or say. Only
// async-signal-safe calls (on Windows it runs on the timer's thread).
// nullptr: nothing.
void set_deadline_overdue_action(void (*action)());

bool stdout_is_terminal();
bool stderr_is_terminal();
// The width in columns of the terminal on standard output (standard error
// with `on_stderr`), read at each call so a resized window counts; 0 when
// it cannot be told.
int terminal_columns(bool on_stderr);

// Standard output carries bytes from now on (the data of `fr -`): no line
// end is translated on its way out. Nothing to do where none ever is.
void set_binary_output(std::FILE* stream);

// ---- Names as the user typed them ----
//
// Inside the tool every name is UTF-8 text. On Windows the command line and
// the settings are taken from the system's wide (UTF-16) form and every file
// call converts back, so no name passes through a code page that could
// change it; elsewhere names are bytes and pass unchanged.

// Called first: a standard descriptor (0, 1, 2) that the process was
// started without is taken by a read-only one, so no file the run opens
// lands there and a write meant for it fails instead of going into that
// file. Nothing where the system has no such numbering (Windows).
void keep_standard_descriptors_taken();

// After a write to standard output failed: the system's error that a write
// there gives now (a write of no bytes, which the system still checks
// against a descriptor not open for writing or a device that takes
// nothing), or 0 when it cannot tell.
int standard_output_write_error();

// Replaces argc and argv by the command line as typed. False, after a line
// on standard error, when an argument cannot be expressed as text.
bool take_command_line_as_typed(int* argc, char*** argv);

// An environment setting as text; nullptr when it is not set.
const char* environment_setting(const char* name);

// fopen for the modes "rb" and "wb", on a name as typed. nullptr with errno
// set when it fails.
std::FILE* open_file(const char* name, const char* mode);

// Whether an open file is a directory (where the system lets one be opened
// for reading).
bool is_open_directory(std::FILE* file);

// The system's own reason for a failed file call, as text: for
// `error_number` (the errno the call left), the words of the system's error
// for that very call where the platform has them (Windows), else
// strerror's.
const char* system_reason(int error_number);

// The directory that stands for the drive c: of the loader file paths, with
// no trailing separator. WRENLO_ROOT when set, else the platform's default.
const char* loader_root();

// The directory separator of the host's file system.
char path_separator();

// The directory for what a user may need after a failed run (recovery files,
// save backups), with no trailing separator: $XDG_STATE_HOME/wrenlo, else
// ~/.local/state/wrenlo; on Windows %LOCALAPPDATA%\wrenlo. nullptr when the
// settings name no place for it. Nothing is created here.
const char* state_directory();

// ---- Files that must outlive a failed run (in the state directory) ----

// Makes `path` a directory, with the directories above it that are
// missing; each one made is open to its owner only. True when it is a
// directory now; false with errno set.
bool make_private_directories(const char* path);

// Creates a new file, readable and writable by its owner only, opened for
// binary writing and reading. nullptr with errno set, also when the name
// is taken (EEXIST).
std::FILE* create_private_file(const char* path);

// Writes what the stream holds to the file and asks the system to put the
// file's bytes on the disk. False with errno set.
bool sync_file(std::FILE* file);

// Asks the system to put a directory's names on the disk, so a file just
// created there is still there after a crash. True where nothing needs
// doing; false with errno set.
bool sync_directory(const char* path);

// Calls `take` with each name in `directory` that begins with `prefix` and
// ends with `suffix`, in no particular order. A directory that is not
// there holds no names.
void find_names(const char* directory, const char* prefix, const char* suffix,
                void (*take)(const char* name, void* context), void* context);

// Whether two names reach the same file (device and file number). False
// when either cannot be looked at.
bool same_file(const char* first, const char* second);

// ---- Output files that replace a previous file only when complete ----

// What an output path names right now. `resolved` receives the path to
// write: the path itself, or for a symbolic link the file it points to (the
// file is replaced, the link stays). With not_writable and dangling_link,
// errno says why where the system told.
enum class OutputTarget { absent, regular_file, special_file, not_writable, dangling_link };
OutputTarget inspect_output_target(const char* path, char* resolved, std::size_t resolved_size);

// Creates a new, empty temporary file with a short name in the directory of
// `target`, opened for binary writing. Its name is stored in `temp_name`
// (room for `temp_name_size` bytes). Returns nullptr, with errno set, when
// it cannot be created.
std::FILE* create_temp_beside(const char* target, char* temp_name, std::size_t temp_name_size);

// Gives the finished temporary file the permissions the target would have
// had (the old file's, or the default for a new file) and moves it over the
// target in one step. Returns false, with errno set, when the move failed;
// the temporary file is then still there.
bool replace_with_temp(const char* temp_name, const char* target);

// Gives `from` the name `to` in one step, never over a file of that name:
// false with errno EEXIST when the name is taken, with errno set for any
// other failure (`from` is then still there). Both in one folder, or in
// two of one file system. A file system that can do neither a rename that
// refuses to replace nor a hard link gets a look, then a rename: there a
// file made in between could still be replaced.
bool move_without_replacing(const char* from, const char* to);

// Gives the finished temporary file the permissions a new file gets by
// default and moves it to `target` as move_without_replacing does: false
// with errno EEXIST when the name is taken.
bool place_new_file(const char* temp_name, const char* target);

// Makes `path` a new directory, as mkdir does: the folder above it must be
// there; it gets the permissions a new directory gets by default. False
// with errno set (EEXIST when the name is taken).
bool make_output_folder(const char* path);

// Removes a directory if it is empty; safe to call from a signal handler
// on POSIX. Nothing is said when it cannot.
void remove_empty_folder_quietly(const char* path);

// Whether two names reach the same existing file (the same device and
// inode; on Windows the same volume and file index): a hard link or a
// symbolic link counts. False when either cannot be looked at.
bool same_existing_file(const char* first, const char* second);

// Whether two names lead to the same path once each is made absolute and
// normal (the folder that holds it resolved as the system resolves it,
// ".", ".." and doubled separators gone; on Windows, case aside), whether
// or not a file is there yet.
bool same_path_name(const char* first, const char* second);

// Whether `name`, made absolute and normal as above, is `directory` or
// lies beneath it.
bool path_within(const char* name, const char* directory);

// Why the system would not take `name` exactly as it stands (on Windows: a
// trailing dot or space it drops, a character no name may hold, a device
// name, a drive letter with no folder after it), as words for a message;
// nullptr when it takes it, as always where names are bytes.
const char* unusable_name_reason(const char* name);

// Removes a file; safe to call from a signal handler on POSIX.
void remove_file_quietly(const char* path);

// ---- Interruptions ----

// From now on `handler` runs each time the user interrupts or terminates the
// process: Ctrl-C, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, a SIGALRM sent by
// another process (the deadline's own timer keeps its meaning), and SIGPIPE
// (the reader of standard output went away) on POSIX; the console's events on Windows, passed as
// SIGINT (Ctrl-C), SIGBREAK (Ctrl-Break) or SIGTERM (the console closed, a
// logoff, a shutdown). It runs in a signal handler, or on the thread the
// console event starts: only async-signal-safe work there. When it returns
// true the process goes on (the pending system call too); when it returns
// false the process ends at once by that signal.
void on_interrupt(bool (*handler)(int signal_number));

// After a write to standard output failed with `error` (errno): whether
// its reader went away (EPIPE; on Windows, where no SIGPIPE is raised, also
// a pipe that is closed: ERROR_NO_DATA, ERROR_BROKEN_PIPE, and under wine
// ERROR_PIPE_NOT_CONNECTED). Such a run
// stops at its next safe point, as after SIGPIPE.
bool output_reader_gone(int error);

// The signal number that stands for a reader gone (SIGPIPE, 13, also
// where the system has no such signal).
constexpr int READER_GONE_SIGNAL = 13;

// Writes `bytes` to `stream` exactly, with no line end translated (text a
// program sends for the console), and flushes it. False when it failed.
bool write_untranslated(std::FILE* stream, const void* bytes, std::size_t size);

// Ends the process by `signal_number` as its default action would, so the
// shell sees how the run ended (SIGQUIT without its core dump); on Windows
// with STATUS_CONTROL_C_EXIT, the status a Ctrl-C gives there, and with 141
// (128 + 13) for a reader gone, as a POSIX shell shows it. Nothing is
// flushed here.
[[noreturn]] void end_process_by_signal(int signal_number);

// Writes `text` to standard output (or standard error) at once, past the C
// library's buffers; safe in a signal handler.
void write_now(bool to_stderr, const char* text);

// ---- Files opened on behalf of a running target program ----

struct HostOpenMode {
  bool read = false;
  bool write = false;
  bool append = false;
  bool create = false;
  bool truncate = false;
};

// Why a name was refused when the files are confined to a directory.
enum class HostOpenRefusal {
  none,
  absolute,        // "/x", "\\x": a name from the top of a file system
  drive,           // "C:x", "x:stream": a drive letter or a stream (Windows)
  device,          // "\\server\share", "\\?\", "NUL", "COM1": not a file beneath the directory (Windows)
  above_root,      // ".." leads above the directory
  link_out,        // a symbolic link (a junction, a mount point) leads out of the directory
  not_text,        // the name is not valid UTF-8, so no file name can be made of it (Windows)
  unusable,        // the system would not take the name as it stands (unusable_name_reason)
};

// From now on every host_open takes its name beneath `directory`, which
// must be one. nullptr: names are taken as they are, from the working
// directory. Returns false, with errno set, when the directory cannot be
// opened.
bool confine_host_files(const char* directory);

// Opens in binary mode; a created file gets owner read and write
// permission. Returns the descriptor, or -1; when the files are confined
// and the name would leave the directory, -1 with *refusal saying why
// (none for any other failure).
int host_open(const char* name, HostOpenMode mode, HostOpenRefusal* refusal);

// Unbuffered calls on such a descriptor, or on 0, 1 and 2, the console.
// The caller checks that the program owns the descriptor. Results are the
// C library's: -1 on failure.
int host_close(int fd);
std::int64_t host_read(int fd, void* buffer, std::uint32_t bytes);
std::int64_t host_write(int fd, const void* buffer, std::uint32_t bytes);
// origin: 0 from the start, 1 from the current position, 2 from the end;
// returns the new position or -1.
std::int64_t host_seek(int fd, std::int32_t offset, int origin);
