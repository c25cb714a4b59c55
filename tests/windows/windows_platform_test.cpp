// Checks of the Windows platform layer and the pipe names of the Windows
// cable backend, run under wine (or Windows) by scripts/test-windows.sh.
// GoogleTest is not built for Windows here, so failures are counted by a
// small CHECK macro; the exit status is 1 when any check failed.
//
//   windows-platform-test.exe DIRECTORY    (an empty scratch directory)
//
// WRENLO_ROOT must be unset: the default loader paths are checked.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boot/loader_image.h"
#include "cart/journal_entry.h"
#include "link/backends/windows/windows_backend.h"
#include "platform/platform.h"
#include "platform/shell_words.h"
#include "platform/windows/final_path.h"
#include "platform/windows/wide_names.h"

namespace {

// Both counters are changed by CHECK alone. main prints them at the end and takes the exit status
// from failures, so a test reports a problem by a failed CHECK and needs no return value.
int checks = 0;
int failures = 0;

// A failed CHECK is counted and printed but does not leave the function, so code after it must
// still guard against the null file or handle it has just reported. The condition is evaluated
// once whether it holds or not, which lets calls with effects, such as fclose, stand inside it;
// the message arguments are evaluated on failure only. The do/while makes it one statement, so it
// can be the body of an if or for without braces. A format string is required after the condition.
#define CHECK(condition, ...)                                  \
  do {                                                         \
    ++checks;                                                  \
    if (!(condition)) {                                        \
      ++failures;                                              \
      std::printf("%s:%d: failed: %s: ", __FILE__, __LINE__, #condition); \
      std::printf(__VA_ARGS__);                                \
      std::printf("\n");                                       \
    }                                                          \
  } while (0)

// Set once by main before the first test and read by all path building below. path_of adds the
// backslash, so the argument is expected without a closing one. names_as_typed widens it byte by
// byte, which gives the right wide path for plain ASCII directories.
std::string scratch;

std::string path_of(const char* name) { return scratch + "\\" + name; }

// Binary mode keeps newlines as given, so content can later be compared byte for byte with what
// read_whole returns.
bool write_whole(const std::string& path, const std::string& content) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // too, because buffered bytes may reach the disk only at this point and a full disk would show
  // up here.
  return std::fclose(file) == 0 && ok;
}

// A file that cannot be opened reads as the text "<missing>", which lets callers compare contents
// and absence in one expression, as replacing_files does for fresh.bin. An existing empty file
// gives an empty string instead.
std::string read_whole(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "<missing>";
  std::string content;
  char buffer[256];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
  std::fclose(file);
  return content;
}

// Asks for attributes without opening anything, so it is true for folders as well as files and
// works on a file that someone else holds open.
bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Files in the scratch directory whose names start with `prefix`.
int count_files(const std::string& prefix) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((scratch + "\\" + prefix + "*").c_str(), &found);
  // FindFirstFileA reports "no match" as an invalid handle, which is a count of zero here. When it
  // succeeds it has already delivered the first match, hence the do/while that counts before
  // asking for the next.
  if (search == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  do {
    ++count;
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return count;
}

void pipe_names() {
  char name[PIPE_NAME_SIZE];
  struct Case {
    int pipe;
    const char* expected;
  };
  // The pipe number becomes the last three digits of the name, while the interface part stays
  // if000: pipe 2 gives if000pipe002.
  const Case cases[] = {
      {0, "\\\\.\\pipe\\cable\\if000pipe000"},
      {2, "\\\\.\\pipe\\cable\\if000pipe002"},
      {1, "\\\\.\\pipe\\cable\\if000pipe001"},
  };
  for (const Case& c : cases) {
    CHECK(format_pipe_name(name, "\\\\.\\pipe\\cable", c.pipe) && std::strcmp(name, c.expected) == 0, "pipe %d: %s",
          c.pipe, name);
  }
  // The name buffer holds 255 characters and the terminator; the suffix is
  // 13 characters, so a device path may have 242.
  std::string longest(242, 'p');
  // 242 + 13 = 255 characters, which just fills the buffer with its terminator. Comparing from
  // name + 242 shows that the suffix came through whole and was not cut.
  CHECK(format_pipe_name(name, longest.c_str(), 2) && std::strlen(name) == 255 &&
            std::strcmp(name + 242, "\\if000pipe002") == 0,
        "a 242-character path: %zu characters", std::strlen(name));
  std::string too_long(243, 'p');
  // 243 + 13 = 256 characters would leave no room for the terminator, so the call has to refuse
  // instead of shortening the name.
  CHECK(!format_pipe_name(name, too_long.c_str(), 0), "a 243-character path must not fit");
}

void loader_paths() {
  // Checked first because the expectations below hold for the default root "c:" only; with the
  // variable set, their failures would say nothing about the defaults.
  CHECK(std::getenv("WRENLO_ROOT") == nullptr, "run without WRENLO_ROOT");
  CHECK(std::strcmp(loader_root(), "c:") == 0, "root %s", loader_root());
  CHECK(std::strcmp(loader_file_path(0), "c:\\agb\\devkitadv\\wramloader\\fwlib.bin") == 0, "%s", loader_file_path(0));
  CHECK(std::strcmp(loader_file_path(1), "c:\\agb\\devkitadv\\fwbulib_hs\\fwlib.bin") == 0, "%s", loader_file_path(1));
  CHECK(path_separator() == '\\', "separator %c", path_separator());
}

void output_targets() {
  const std::string plain = path_of("plain.bin");
  const std::string locked = path_of("readonly.bin");
  const std::string held = path_of("held.bin");
  CHECK(write_whole(plain, "x") && write_whole(locked, "x") && write_whole(held, "x"), "setting up");
  // The attribute is set after write_whole, since a read-only file can no longer be opened for
  // writing.
  SetFileAttributesA(locked.c_str(), FILE_ATTRIBUTE_READONLY);
  CreateDirectoryA(path_of("folder").c_str(), nullptr);
  // Held open by someone who does not share it for deletion: it could not
  // be replaced at the end, so it is refused at the start.
  HANDLE holder = CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  CHECK(holder != INVALID_HANDLE_VALUE, "holding %s", held.c_str());

  struct Case {
    std::string path;
    OutputTarget expected;
  };
  // A missing folder on the way gives the same answer as a missing file. Both ways of being
  // unwritable, the read-only attribute and the sharing conflict, give not_writable, while a
  // folder and the NUL device give special_file.
  const Case cases[] = {
      {path_of("absent.bin"), OutputTarget::absent},
      {path_of("no-such-folder\\absent.bin"), OutputTarget::absent},
      {plain, OutputTarget::regular_file},
      {locked, OutputTarget::not_writable},
      {held, OutputTarget::not_writable},
      {path_of("folder"), OutputTarget::special_file},
      {"NUL", OutputTarget::special_file},
  };
  for (const Case& c : cases) {
    char resolved[MAX_PATH];
    OutputTarget got = inspect_output_target(c.path.c_str(), resolved, sizeof resolved);
    // None of these names is a link, so the resolved name must equal the one passed in, also for
    // files that do not exist.
    CHECK(c.path == resolved, "%s resolved to itself, not %s", c.path.c_str(), resolved);
    CHECK(got == c.expected, "%s: %d, expected %d", c.path.c_str(), static_cast<int>(got), static_cast<int>(c.expected));
  }
  // The handle has to stay open until the loop is done, because the expected answer for held.bin
  // depends on it.
  CloseHandle(holder);
  // Windows refuses to delete or overwrite a read-only file, so the attribute is taken off again
  // to let the scratch directory be cleared.
  SetFileAttributesA(locked.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Follows a temporary file through its life: made beside the target, written, closed, then moved
// over the target or removed. The name check in the loop compares scratch.size() + 9 characters,
// the 9 being the backslash and the eight characters of ".wrenlo-"; what follows that prefix is
// left open.
void replacing_files() {
  char temp[MAX_PATH];
  // Over an existing file, and where there was none.
  for (const char* name : {"dump.bin", "fresh.bin"}) {
    const std::string target = path_of(name);
    // Only dump.bin gets old contents; fresh.bin must not exist yet, so that the second pass
    // covers a move to a free name.
    if (std::strcmp(name, "dump.bin") == 0) CHECK(write_whole(target, "old contents"), "setting up");
    std::FILE* file = create_temp_beside(target.c_str(), temp, sizeof temp);
    CHECK(file != nullptr, "temporary file beside %s", name);
    if (file == nullptr) continue;
    // A short name in the target's folder, whatever the target is called.
    CHECK(std::strncmp(temp, (scratch + "\\.wrenlo-").c_str(), scratch.size() + 9) == 0 && exists(temp),
          "temporary name %s", temp);
    // Until replace_with_temp runs, the target must look as it did before: the old contents for
    // dump.bin, no file at all for fresh.bin.
    CHECK(read_whole(target) == (std::strcmp(name, "dump.bin") == 0 ? "old contents" : "<missing>"),
          "%s untouched while the transfer runs", name);
    std::fwrite("new\ncontents\n", 1, 13, file);
    // Closing comes before the move: it writes out the 13 buffered bytes, and an open stream could
    // keep Windows from renaming the file.
    CHECK(std::fclose(file) == 0, "closing %s", temp);
    CHECK(replace_with_temp(temp, target.c_str()), "replacing %s", name);
    // A text-mode stream would have turned each \n into \r\n, so an exact match also shows that
    // the temporary file was opened in binary mode.
    CHECK(read_whole(target) == "new\ncontents\n", "%s holds the new bytes, untranslated", name);
    CHECK(!exists(temp), "%s is gone", temp);
  }

  // Two temporary files beside the same target get different names.
  const std::string target = path_of("twice.bin");
  char other[MAX_PATH];
  std::FILE* first = create_temp_beside(target.c_str(), temp, sizeof temp);
  std::FILE* second = create_temp_beside(target.c_str(), other, sizeof other);
  // The && order matters: the two names are compared only once both calls have succeeded.
  CHECK(first != nullptr && second != nullptr && std::strcmp(temp, other) != 0, "%s and %s", temp, other);
  if (first != nullptr) std::fclose(first);
  if (second != nullptr) std::fclose(second);
  remove_file_quietly(temp);
  remove_file_quietly(other);
  // Counts by prefix over the whole directory, so it also catches a temporary file left behind by
  // the loop above.
  CHECK(count_files(".wrenlo-") == 0, "both removed");

  // The interrupt handler removes the temporary file while the run still
  // has it open; it is gone once that handle closes.
  std::FILE* open_file = create_temp_beside(path_of("cut.bin").c_str(), temp, sizeof temp);
  CHECK(open_file != nullptr, "temporary file beside cut.bin");
  if (open_file != nullptr) {
    std::fwrite("partial", 1, 7, open_file);
    // Puts the seven bytes into the file itself, so that the removal meets a partly written file
    // and not an empty one.
    std::fflush(open_file);
    remove_file_quietly(temp);
    std::fclose(open_file);
    CHECK(!exists(temp), "%s removed while open", temp);
  }
  // The first count shows that the target itself was not created, the second that no temporary
  // file remains.
  CHECK(count_files("cut.bin") + count_files(".wrenlo-") == 0, "nothing left of cut.bin");

  // A target held open without sharing for deletion once the transfer has
  // begun: the move fails, the system says why, the data stays where it is.
  const std::string held = path_of("held-late.bin");
  CHECK(write_whole(held, "old"), "setting up");
  std::FILE* late = create_temp_beside(held.c_str(), temp, sizeof temp);
  CHECK(late != nullptr, "temporary file beside held-late.bin");
  if (late != nullptr) {
    std::fwrite("data", 1, 4, late);
    std::fclose(late);
    // Opened after the temporary file was made, unlike in output_targets, where the holder is
    // there from the start and the target is refused. Sharing for reading alone blocks replacement
    // but still lets read_whole look at the file below.
    HANDLE holder = CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    CHECK(!replace_with_temp(temp, held.c_str()), "replacing a held file fails");
    // errno is how replace_with_temp passes on the cause. It is copied at once because a later
    // library call, including the printf in a failed CHECK, may overwrite it.
    const int error = errno;
    const std::string reason = system_reason(error);
    CHECK(error != 0 && reason != "Success" && !reason.empty(), "errno %d, reason \"%s\"", error, reason.c_str());
    CHECK(read_whole(temp) == "data" && read_whole(held) == "old", "both files as they were");
    CloseHandle(holder);
    // A failed move leaves the temporary file in place, so removing it falls to the caller; here
    // that happens after its contents have been checked.
    remove_file_quietly(temp);
  }

  // A name too long for the caller's buffer: no file at all.
  char tiny[8];
  // The prefix ".wrenlo-" alone takes eight characters and a terminator, nine bytes in all, so no
  // name can fit into these eight whatever the scratch path is.
  CHECK(create_temp_beside(target.c_str(), tiny, sizeof tiny) == nullptr, "a name that does not fit");
}

void target_files() {
  HostOpenRefusal refusal;
  const std::string name = path_of("target.txt");
  // The braces clear all flags, and each mode below switches on just what it needs. This one
  // creates the file or empties an existing one.
  HostOpenMode create{};
  create.write = true;
  create.create = true;
  create.truncate = true;
  int fd = host_open(name.c_str(), create, &refusal);
  CHECK(fd >= 0, "creating %s", name.c_str());
  CHECK(host_write(fd, "hello\nworld", 11) == 11, "write");
  CHECK(host_close(fd) == 0, "close");
  CHECK(read_whole(name) == "hello\nworld", "binary: no CR added");

  HostOpenMode read_only{};
  read_only.read = true;
  fd = host_open(name.c_str(), read_only, &refusal);
  CHECK(fd >= 0, "opening for reading");
  // Zero-filled and longer than the five bytes read into it, so it stays a terminated string for
  // the failure message.
  char buffer[16] = {};
  // The third argument is the origin: 0 the start, 1 the current position, 2 the end. The file has
  // 11 bytes, so 5 back from the end is position 6, and the next read gets the five bytes of
  // "world" although it asks for 16.
  CHECK(host_seek(fd, -5, 2) == 6, "seek from the end");
  CHECK(host_read(fd, buffer, sizeof buffer) == 5 && std::memcmp(buffer, "world", 5) == 0, "read %s", buffer);
  CHECK(host_read(fd, buffer, sizeof buffer) == 0, "end of file");
  // The second seek builds on the first: position 2 from the start, then 1 further gives 3.
  CHECK(host_seek(fd, 2, 0) == 2 && host_seek(fd, 1, 1) == 3, "seek from the start and from here");
  CHECK(host_seek(fd, 0, 3) == -1, "an unknown origin");
  CHECK(host_write(fd, "x", 1) == -1, "no writing on a read-only descriptor");
  CHECK(host_close(fd) == 0, "close");

  HostOpenMode append{};
  append.write = true;
  append.append = true;
  // Neither create nor truncate is set, so this relies on the file written above still being
  // there. The && chain opens, writes and closes in that order, and the close is reached only if
  // all three bytes were written.
  fd = host_open(name.c_str(), append, &refusal);
  CHECK(fd >= 0 && host_write(fd, "\r\n!", 3) == 3 && host_close(fd) == 0, "append");
  CHECK(read_whole(name) == "hello\nworld\r\n!", "appended as is: %s", read_whole(name).c_str());

  CHECK(host_open(path_of("missing.txt").c_str(), read_only, &refusal) == -1, "a missing file");
  // Descriptors the program on the handheld makes up: -1, not an abort.
  for (int bad : {-1, 77, 4000}) {
    CHECK(host_read(bad, buffer, 4) == -1, "read on %d", bad);
    CHECK(host_write(bad, "x", 1) == -1, "write on %d", bad);
    CHECK(host_seek(bad, 0, 0) == -1, "seek on %d", bad);
    CHECK(host_close(bad) == -1, "close on %d", bad);
  }
}

// --root: names that would leave the directory are refused by their text,
// before any file is touched; names beneath it open as usual.
void confined_target_files() {
  const std::string box = path_of("box");
  // CreateDirectoryA fails when the folder already exists, so this check needs the scratch
  // directory to be empty at the start.
  CHECK(CreateDirectoryA(box.c_str(), nullptr) != 0, "making %s", box.c_str());
  CHECK(CreateDirectoryA((box + "\\nested").c_str(), nullptr) != 0, "making box\\nested");
  // Lies right beside the box, where many of the names refused below would lead. Its text is
  // compared afterwards to show that none of them got through.
  CHECK(write_whole(path_of("outside.txt"), "keep"), "setting up");
  CHECK(confine_host_files(box.c_str()), "confining to %s", box.c_str());
  CHECK(!confine_host_files(path_of("no-such-folder").c_str()), "a folder that is not there");
  // Set again after the failed call, so that the cases below do not depend on which root, if any,
  // a refused call leaves in force.
  CHECK(confine_host_files(box.c_str()), "confining to %s again", box.c_str());

  // Creating and truncating is the most telling mode here: a name that slipped through would empty
  // outside.txt or leave a new file behind.
  HostOpenMode overwrite{};
  overwrite.write = true;
  overwrite.create = true;
  overwrite.truncate = true;
  struct Refused {
    std::string name;
    HostOpenRefusal why;
  };
  // Where several reasons could apply, the table fixes which is given: a name starting with two
  // separators is a device even if a drive letter follows, and a colon further on counts as a
  // drive. Climbing is judged over the whole name: nested\..\..\outside.txt goes one down and two
  // up, ending above the root. The forms ".. " and "..." count as climbing too, since Windows
  // drops trailing spaces and dots.
  const Refused refused[] = {
      {"C:\\outside.txt", HostOpenRefusal::drive},
      {path_of("outside.txt"), HostOpenRefusal::drive},  // the full path, drive letter first
      {"C:outside.txt", HostOpenRefusal::drive},
      {"nested\\file.txt:stream", HostOpenRefusal::drive},
      {"\\outside.txt", HostOpenRefusal::absolute},
      {"/outside.txt", HostOpenRefusal::absolute},
      {"\\\\server\\share\\outside.txt", HostOpenRefusal::device},
      {"\\\\?\\" + path_of("outside.txt"), HostOpenRefusal::device},
      {"\\\\.\\pipe\\outside", HostOpenRefusal::device},
      {"//server/share/outside.txt", HostOpenRefusal::device},
      {"NUL", HostOpenRefusal::device},
      {"nested\\con.txt", HostOpenRefusal::device},
      {"com1", HostOpenRefusal::device},
      {"LPT9.log", HostOpenRefusal::device},
      {"..\\outside.txt", HostOpenRefusal::above_root},
      {"../outside.txt", HostOpenRefusal::above_root},
      {"nested\\..\\..\\outside.txt", HostOpenRefusal::above_root},
      {".. \\outside.txt", HostOpenRefusal::above_root},
      {"...\\outside.txt", HostOpenRefusal::above_root},
  };
  for (const Refused& c : refused) {
    // Reset for each name, so a reason left from the previous case cannot pass for this one.
    HostOpenRefusal why = HostOpenRefusal::none;
    const int fd = host_open(c.name.c_str(), overwrite, &why);
    CHECK(fd == -1 && why == c.why, "%s: fd %d, refusal %d, expected %d", c.name.c_str(), fd, static_cast<int>(why),
          static_cast<int>(c.why));
    if (fd >= 0) host_close(fd);
  }
  CHECK(read_whole(path_of("outside.txt")) == "keep", "outside.txt: %s", read_whole(path_of("outside.txt")).c_str());

  // Names that come close to a refusal but must pass: nested/../top.txt goes down and up again and
  // ends in the box as top.txt, while console.txt and nullable merely begin like CON and NUL.
  const char* allowed[] = {"nested\\file.txt", "nested/../top.txt", ".\\dot.txt", "nested\\.\\again.txt",
                           "console.txt", "nullable"};
  for (const char* name : allowed) {
    HostOpenRefusal why = HostOpenRefusal::none;
    const int fd = host_open(name, overwrite, &why);
    CHECK(fd >= 0 && why == HostOpenRefusal::none, "%s beneath the root: fd %d, refusal %d", name, fd,
          static_cast<int>(why));
    if (fd >= 0) host_close(fd);
  }
  for (const char* made : {"nested\\file.txt", "top.txt", "dot.txt", "nested\\again.txt", "console.txt", "nullable"}) {
    CHECK(exists(box + "\\" + made), "%s made in the box", made);
  }
  // Would catch names resolved against the scratch directory instead of the box, or a nested part
  // that was dropped.
  CHECK(!exists(path_of("top.txt")) && !exists(path_of("file.txt")), "nothing made beside the box");
  confine_host_files(nullptr);
}

// Names as typed: UTF-8 inside, exactly these characters on the disk.
void names_as_typed() {
  const std::string omega = path_of("\xCE\xA9mega.bin");  // Ωmega.bin
  // Converting the Greek letter to a Western code page can turn it into a plain O. The write would
  // then land on this file, so its text is checked again after the other one has been written.
  CHECK(write_whole(path_of("Omega.bin"), "keep"), "setting up");
  std::FILE* file = open_file(omega.c_str(), "wb");
  CHECK(file != nullptr, "creating %s", omega.c_str());
  if (file != nullptr) {
    std::fwrite("omega", 1, 5, file);
    std::fclose(file);
  }
  WIN32_FIND_DATAW found;
  // Searched through the wide call, so the name compared is the one the disk holds, without a code
  // page in between.
  HANDLE search = FindFirstFileW((std::wstring(scratch.begin(), scratch.end()) + L"\\\x03A9mega.bin").c_str(), &found);
  CHECK(search != INVALID_HANDLE_VALUE && std::wcscmp(found.cFileName, L"\x03A9mega.bin") == 0, "Ωmega.bin on the disk");
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
  CHECK(read_whole(path_of("Omega.bin")) == "keep", "Omega.bin untouched");
  std::FILE* again = open_file(omega.c_str(), "rb");
  // Eight zeroed bytes for a five-byte file: the read stops at 5, and strcmp finds a terminator.
  char back[8] = {};
  CHECK(again != nullptr && std::fread(back, 1, sizeof back, again) == 5 && std::strcmp(back, "omega") == 0,
        "read back under its name");
  if (again != nullptr) std::fclose(again);

  // Bytes that are not UTF-8 name no file; the reason is the system's.
  CHECK(open_file(path_of("\xFF.bin").c_str(), "wb") == nullptr, "a name that is not UTF-8");
  const int error = errno;
  // The error number is the C library's EINVAL, yet system_reason must give a different text from
  // strerror, which shows that the wording comes from another source than the number alone.
  CHECK(error == EINVAL && std::strcmp(system_reason(error), std::strerror(EINVAL)) != 0, "reason \"%s\"",
        system_reason(error));

  // The forms handed to the wide calls: short names as they are, long ones
  // with the prefix that lifts the 260-character limit.
  std::wstring wide;
  CHECK(file_call_name("dump.bin", &wide) && wide == L"dump.bin", "a short relative name");
  CHECK(file_call_name("NUL", &wide) && wide == L"NUL", "a device name");
  // 3 characters for the drive, 300 for the name and 4 for the extension make 307; the prefix adds
  // 4 more, hence the size checked below.
  const std::string long_name = "C:\\" + std::string(300, 'a') + ".bin";
  CHECK(file_call_name(long_name.c_str(), &wide) && wide.rfind(L"\\\\?\\C:\\aaa", 0) == 0 && wide.size() == 4 + 307,
        "a long absolute name gets the prefix");
  // For a network name the two leading backslashes give way to \\?\UNC\, so the server name
  // follows directly after it.
  const std::string long_unc = "\\\\server\\share\\" + std::string(300, 'b');
  CHECK(file_call_name(long_unc.c_str(), &wide) && wide.rfind(L"\\\\?\\UNC\\server\\share\\bbb", 0) == 0,
        "a long network name gets the UNC prefix");
}

// The --root comparison over final paths, as GetFinalPathNameByHandleW
// gives them: a junction, a symbolic link or a mount point inside the root
// shows up as the path it leads to.
void final_paths() {
  struct Case {
    const wchar_t* root;
    const wchar_t* path;
    bool within;
    const char* what;
  };
  // The comparison ignores case and ends on a whole folder name, so box does not contain boxer.
  // The root itself counts as outside, and an empty root contains nothing. The wide literals with
  // a Greek letter are split because the b or B after it is a hex digit and would be taken into
  // the escape.
  const Case cases[] = {
      {L"\\\\?\\C:\\box", L"\\\\?\\C:\\box\\a.txt", true, "a file in the root"},
      {L"\\\\?\\C:\\box", L"\\\\?\\C:\\box\\nested\\a.txt", true, "a file in a folder beneath"},
      {L"\\\\?\\C:\\box\\", L"\\\\?\\C:\\box\\a.txt", true, "a root given with a closing separator"},
      {L"\\\\?\\C:\\Box", L"\\\\?\\C:\\BOX\\a.txt", true, "letters in another case"},
      {L"\\\\?\\C:\\\x03A9" L"box", L"\\\\?\\C:\\\x03C9" L"BOX\\a.txt", true, "non-ASCII letters in another case"},
      {L"\\\\?\\C:\\", L"\\\\?\\C:\\a.txt", true, "a drive's root"},
      {L"\\\\?\\UNC\\server\\share\\box", L"\\\\?\\UNC\\server\\share\\box\\a", true, "a root on a share"},
      {L"\\\\?\\C:\\box", L"\\\\?\\C:\\box", false, "the root itself"},
      {L"\\\\?\\C:\\box", L"\\\\?\\C:\\boxer\\a.txt", false, "a folder whose name starts with the root's"},
      {L"\\\\?\\C:\\box", L"\\\\?\\C:\\outside\\a.txt", false, "a junction's or link's target elsewhere"},
      {L"\\\\?\\C:\\box", L"\\\\?\\C:\\a.txt", false, "a link to the drive's root"},
      {L"\\\\?\\C:\\box", L"\\\\?\\D:\\box\\a.txt", false, "a mount point leading to another drive"},
      {L"\\\\?\\C:\\box", L"\\\\?\\Volume{0b1e3c44-0000-0000-0000-100000000000}\\a", false,
       "a mount point of a volume without a letter"},
      {L"\\\\?\\C:\\box", L"\\\\?\\UNC\\server\\share\\box\\a", false, "a link to a share"},
      {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\shared\\a", false, "another share"},
      {L"", L"\\\\?\\C:\\a.txt", false, "no root"},
  };
  for (const Case& c : cases)
    CHECK(final_path_within(c.root, c.path) == c.within, "%s: %s", c.what, c.within ? "not within" : "within");
}

// Names Windows would change or take for a device: refused with the
// reason the messages give; every other name taken as it is.
void unusable_names() {
  struct Case {
    const char* name;
    const char* reason_starts;  // nullptr: taken
  };
  // These are just the beginnings of the messages, compared with strncmp, so the rest of each
  // wording can change without touching the table.
  const char* const TRAILING = "Windows drops the dots and spaces";
  const char* const CHARACTER = "a name on Windows cannot hold";
  const char* const DEVICE = "CON, PRN, AUX, NUL,";
  const char* const DRIVE = "a drive letter with no";
  const Case cases[] = {
      {"trail.", TRAILING}, {"trail...", TRAILING}, {"sp ", TRAILING}, {"sp. .", TRAILING},
      {"dir.\\x.bin", TRAILING}, {"x.gba.", TRAILING}, {"a<b.bin", CHARACTER}, {"a>b", CHARACTER},
      {"a|b.bin", CHARACTER}, {"a*b.bin", CHARACTER}, {"a\"b.bin", CHARACTER}, {"a?b.bin", CHARACTER},
      {"a\x01b.bin", CHARACTER}, {"x.bin:stream", CHARACTER}, {"NUL:", CHARACTER}, {"nul.txt", DEVICE},
      {"NUL.bin", DEVICE}, {"com1.txt", DEVICE}, {"AUX", DEVICE}, {"COM1", DEVICE}, {"CON", DEVICE},
      {"sub\\lpt1", DEVICE}, {"COM\xC2\xB9", DEVICE}, {"LPT\xC2\xB2.txt", DEVICE}, {"C:x.bin", DRIVE},
      {"c:", DRIVE},
      {"NUL", nullptr}, {"nul", nullptr}, {"dump.bin", nullptr}, {"C:\\x.bin", nullptr}, {"C:/x.bin", nullptr},
      {"..\\up\\.\\x.bin", nullptr}, {".hidden", nullptr}, {"\\\\server\\share\\x.bin", nullptr},
      {"\\\\?\\C:\\trail.", nullptr}, {"\\\\.\\pipe\\x", nullptr}, {"com10.txt", nullptr},
      {"\xCE\xA9mega.bin", nullptr}, {"console.txt", nullptr},
  };
  for (const Case& c : cases) {
    const char* reason = unusable_name_reason(c.name);
    const bool as_expected = c.reason_starts == nullptr
                                 ? reason == nullptr
                                 : reason != nullptr && std::strncmp(reason, c.reason_starts, std::strlen(c.reason_starts)) == 0;
    // printf must not get a null pointer for %s, so a name without a reason is shown as "taken".
    CHECK(as_expected, "%s: %s", c.name, reason != nullptr ? reason : "taken");
  }
}

// Two names for one path, whether or not the file is there: compared once
// made absolute and normal, case aside.
void path_names() {
  CHECK(write_whole(path_of("there.bin"), "x"), "setting up");
  CreateDirectoryA(path_of("sub").c_str(), nullptr);
  const std::string here = scratch + "\\";
  struct Case {
    std::string first, second;
    bool same;
  };
  // The names are worked out as text: no-folder\.. cancels out although no such folder exists, and
  // absent.bin can be compared without being there.
  const Case cases[] = {
      {here + "there.bin", here + "THERE.BIN", true},
      {here + "there.bin", here + "sub\\..\\there.bin", true},
      {here + "absent.bin", here + "sub\\..\\.\\ABSENT.bin", true},
      {here + "absent.bin", here + "sub/../absent.bin", true},
      {here + "absent.bin", here + "sub\\absent.bin", false},
      {here + "no-folder\\..\\absent.bin", here + "absent.bin", true},
      {here + "there.bin", here + "there.bin.txt", false},
  };
  for (const Case& c : cases)
    CHECK(same_path_name(c.first.c_str(), c.second.c_str()) == c.same, "%s and %s", c.first.c_str(), c.second.c_str());
  CHECK(path_within((here + "sub\\x.bin").c_str(), scratch.c_str()), "a file beneath");
  // Here the folder counts as within itself, unlike in final_path_within, where the root is
  // refused.
  CHECK(path_within((here + "SUB\\..\\sub").c_str(), (here + "sub").c_str()), "the folder itself");
  CHECK(!path_within((here + "subway\\x.bin").c_str(), (here + "sub").c_str()), "a folder whose name begins alike");
}

}  // namespace

// The journal's store on Windows: written whole (the move never replaces
// a name), progress appended, read back, discarded by a move.
void journal_store() {
  // Takes one entry through its whole life in the order the store expects: start, add the blocks,
  // seal, note progress, list, check, discard. Each step uses what the one before left in draft,
  // entry or on the disk.
  const std::string state = path_of("journal-state");
  CHECK(make_private_directories(state.c_str()), "state folder");
  JournalEntry plan;
  plan.kind = JournalKind::save_write;
  plan.cartridge = {0x100000, 0xC222F3, 1, 0xFFFF0021, {}};
  plan.start = 0x2000;
  // 0x1800 bytes in blocks of 0x1000 make two blocks, the second only half full with 0x800 bytes.
  // The four values have to agree, and the two strings below must be as long as length.
  plan.length = 0x1800;
  plan.block_size = 0x1000;
  plan.block_count = 2;
  plan.has_old_data = true;
  plan.has_new_data = true;
  std::string old_data(0x1800, 'o');
  std::string new_data(0x1800, 'n');
  const auto* old_bytes = reinterpret_cast<const std::uint8_t*>(old_data.data());
  const auto* new_bytes = reinterpret_cast<const std::uint8_t*>(new_data.data());
  JournalDraft draft;
  std::string why;
  CHECK(start_journal_entry(state.c_str(), plan, &draft, &why), "%s", why.c_str());
  for (std::uint32_t i = 0; i < 2; ++i) {
    // No length is passed, so a block's size has to follow from the plan: block 1 starts at offset
    // 0x1000 and has 0x800 bytes left in the strings. The step used here must equal block_size.
    CHECK(add_journal_block(&draft, i, old_bytes + i * 0x1000, new_bytes + i * 0x1000, nullptr, nullptr, &why), "%s",
          why.c_str());
  }
  CHECK(seal_journal_entry(&draft, &why), "%s", why.c_str());
  JournalEntry entry = draft.entry;
  // Block 0 is begun and finished while block 1 is left alone, so that the entry read back shows
  // one of each state.
  CHECK(note_block_begun(&entry, 0, &why) && note_block_finished(&entry, 0, &why), "%s", why.c_str());
  CHECK(!platform_journal_calls().move_file(path_of("journal-state\\journal").c_str(), entry.path.c_str()),
        "a move over an entry's name");
  const std::vector<ListedEntry> listed = list_journal_entries(state.c_str());
  CHECK(listed.size() == 1 && listed[0].valid, "%u listed: %s", static_cast<unsigned>(listed.size()),
        listed.empty() ? "" : listed[0].why.c_str());
  if (listed.size() == 1 && listed[0].valid) {
    const JournalEntry& back = listed[0].entry;
    // -1 stands for no block in progress, as it must once the begun block has also been noted as
    // finished.
    CHECK(back.finished[0] && !back.finished[1] && back.in_progress == -1, "progress as written");
    CHECK(check_journal_data(back, &why), "%s", why.c_str());
    CHECK(journal_entry_at(state.c_str(), back.path.c_str(), &entry, &why), "%s", why.c_str());
    CHECK(discard_journal_entry(state.c_str(), back, &why), "%s", why.c_str());
    CHECK(list_journal_entries(state.c_str()).empty(), "listed after discard");
    const std::string name = back.path.substr(back.path.rfind('\\') + 1);
    // Discarding keeps the entry under the same last name in another folder, so it vanishes from
    // the list but can still be found.
    CHECK(exists(discarded_directory(state.c_str()) + "\\" + name), "kept after discard");
  }
  // The space makes the quotes necessary; the same kind of path without one comes back unchanged.
  CHECK(shell_word("C:\\Users\\John Smith\\x.sav") == "\"C:\\Users\\John Smith\\x.sav\"", "quoted");
  CHECK(shell_word("C:\\plain\\x.sav") == "C:\\plain\\x.sav", "plain");
}

// Exits with 2 for wrong usage, 1 when any check failed and 0 otherwise. The groups share one
// scratch directory and leave files in it, so a new group should pick names of its own, and a
// second run needs an empty directory again.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: windows-platform-test DIRECTORY\n");
    return 2;
  }
  scratch = argv[1];
  pipe_names();
  loader_paths();
  output_targets();
  replacing_files();
  target_files();
  confined_target_files();
  names_as_typed();
  final_paths();
  journal_store();
  unusable_names();
  path_names();
  std::printf("%d checks, %d failed\n", checks, failures);
  return failures == 0 ? 0 : 1;
}
