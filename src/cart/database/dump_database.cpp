// The dump database read with expat, streamed: only the entry being looked
// at and the best answer so far are kept, whatever the size of the file.
#include <expat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cart/dump_database.h"
#include "run/data_file.h"
#include "run/messages.h"
#include "run/run_exit.h"
#include "run/run_report.h"

namespace {

constexpr int READ_SIZE = 0x4000;

std::FILE* database = nullptr;
const char* database_path = nullptr;

struct Lookup {
  std::int64_t size;
  const char* crc32;
  const char* sha1;
  XML_Parser parser;
  char game[512];  // name of the <game> (or <machine>) being read
  bool matched;
  bool same_size;
  char name[512];  // of the match, or of the first entry of the same size
};

void copy_name(char* to, std::size_t room, const char* from) { std::snprintf(to, room, "%s", from); }

const char* attribute(const XML_Char** attributes, const char* wanted) {
  for (int i = 0; attributes[i] != nullptr; i += 2)
    if (std::strcmp(attributes[i], wanted) == 0) return attributes[i + 1];
  return nullptr;
}

// Hexadecimal digests compared without regard to case; a missing one does
// not count against the entry, but one of the two must be there.
bool same_hex(const char* ours, const char* theirs) {
  return theirs == nullptr || strcasecmp(ours, theirs) == 0;
}

void on_start(void* data, const XML_Char* element, const XML_Char** attributes) {
  Lookup& lookup = *static_cast<Lookup*>(data);
  if (std::strcmp(element, "game") == 0 || std::strcmp(element, "machine") == 0) {
    const char* name = attribute(attributes, "name");
    copy_name(lookup.game, sizeof lookup.game, name != nullptr ? name : "");
    return;
  }
  if (std::strcmp(element, "rom") != 0) return;
  const char* size = attribute(attributes, "size");
  if (size == nullptr) return;
  char* end = nullptr;
  errno = 0;
  const long long entry_size = std::strtoll(size, &end, 0);
  if (errno != 0 || end == size || entry_size != lookup.size) return;
  const char* crc = attribute(attributes, "crc");
  const char* sha1 = attribute(attributes, "sha1");
  // The entry's name: its game's, else the rom's own.
  const char* rom_name = attribute(attributes, "name");
  const char* name = lookup.game[0] != '\0' ? lookup.game : (rom_name != nullptr ? rom_name : "");
  if ((crc != nullptr || sha1 != nullptr) && same_hex(lookup.crc32, crc) && same_hex(lookup.sha1, sha1)) {
    lookup.matched = true;
    copy_name(lookup.name, sizeof lookup.name, name);
    XML_StopParser(lookup.parser, XML_FALSE);
    return;
  }
  if (!lookup.same_size) {
    lookup.same_size = true;
    copy_name(lookup.name, sizeof lookup.name, name);
  }
}

void on_end(void* data, const XML_Char* element) {
  Lookup& lookup = *static_cast<Lookup*>(data);
  if (std::strcmp(element, "game") == 0 || std::strcmp(element, "machine") == 0) lookup.game[0] = '\0';
}

// Names are UTF-8 as the database has them; only control characters are
// escaped, so a name cannot move the cursor or ring the bell.
void printable_name(const char* name, char* text, std::size_t room) {
  std::size_t at = 0;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c != '\0' && at + 5 < room; ++c) {
    if (*c < 0x20 || *c == 0x7F || *c == '"') {
      at += static_cast<std::size_t>(std::snprintf(text + at, room - at, "\\x%02X", *c));
    } else {
      text[at++] = static_cast<char>(*c);
    }
  }
  text[at] = '\0';
}

[[noreturn]] void unreadable(const char* why, unsigned long line) {
  start_new_line();
  say("Error: can't read the dump database %s: %s at line %lu.\n", database_path, why, line);
  fail_run(RunFailure::file);
}

}  // namespace

bool dump_database_available() { return true; }

const char* dump_database_library_version() {
  static char text[64];
  const XML_Expat_Version version = XML_ExpatVersionInfo();
  std::snprintf(text, sizeof text, "expat %d.%d.%d", version.major, version.minor, version.micro);
  return text;
}

void open_dump_database(const char* path) {
  database_path = path;
  database = open_input_file(path);
  if (database != nullptr) return;
  const int error = errno;
  say("Can't open %s file.\n", path);
  explain("can't open the dump database %s: %s", path, std::strerror(error));
  fail_run(RunFailure::file);
}

void match_dump_database(std::int64_t size, const char* crc32, const char* sha1) {
  if (database == nullptr) return;
  static Lookup lookup;
  lookup = Lookup{size, crc32, sha1, XML_ParserCreate(nullptr), {}, false, false, {}};
  if (lookup.parser == nullptr) unreadable("out of memory", 0);
  XML_SetUserData(lookup.parser, &lookup);
  XML_SetElementHandler(lookup.parser, on_start, on_end);
  bool last = false;
  while (!last && !lookup.matched) {
    void* buffer = XML_GetBuffer(lookup.parser, READ_SIZE);
    if (buffer == nullptr) unreadable("out of memory", 0);
    const std::size_t got = std::fread(buffer, 1, READ_SIZE, database);
    if (got < static_cast<std::size_t>(READ_SIZE) && std::ferror(database)) unreadable(std::strerror(errno), 0);
    last = got < static_cast<std::size_t>(READ_SIZE);
    if (XML_ParseBuffer(lookup.parser, static_cast<int>(got), last) == XML_STATUS_ERROR && !lookup.matched)
      unreadable(XML_ErrorString(XML_GetErrorCode(lookup.parser)), XML_GetCurrentLineNumber(lookup.parser));
  }
  XML_ParserFree(lookup.parser);
  std::fclose(database);
  database = nullptr;

  run_report.database_file = database_path;
  char shown[sizeof lookup.name * 4];
  printable_name(lookup.name, shown, sizeof shown);
  start_new_line();
  if (lookup.matched) {
    run_report.database = DatabaseResult::match;
    say("Database: matches \"%s\".\n", shown);
  } else if (lookup.same_size) {
    run_report.database = DatabaseResult::same_size;
    say("Database: same size as \"%s\" but different hashes: this dump differs from the known-good one.\n", shown);
  } else {
    run_report.database = DatabaseResult::no_match;
    say("Database: no entry matches this dump.\n");
  }
  if (run_report.database != DatabaseResult::no_match)
    copy_name(run_report.database_name, sizeof run_report.database_name, lookup.name);
}
