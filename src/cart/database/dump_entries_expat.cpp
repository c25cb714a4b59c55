// The dump database read with expat, streamed: only the entry being looked
// at is kept, whatever the size of the file.
#include <expat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cart/database/dump_entries.h"
#include "platform/platform.h"

namespace {

constexpr int READ_SIZE = 0x4000;

// The state of one read_dump_entries call, handed to expat as user data so each handler can reach
// it. The refusal text is not copied, so it must outlive the reading, as the constants of
// dump_entries.h do.
struct Reading {
  XML_Parser parser;
  DumpEntryVisitor visit;
  void* context;
  char game[512];  // name of the <game> (or <machine>) being read
  bool settled;
  bool in_game;
  bool rom_seen;             // in this game
  long long game_at;         // where this game's element begins
  long long base;            // where in the file the reading began
  bool offsets_usable;       // the file is UTF-8, as a reading begun mid-file takes it
  const char* refusal;       // what the document holds that is not read
  unsigned long refusal_line;
};

// The line is taken here, while expat still stands at the construct refused. The stop cannot be
// resumed and makes XML_ParseBuffer report an error, which read_dump_entries then words from the
// refusal instead of expat's own code.
void refuse(Reading& reading, const char* why) {
  reading.refusal = why;
  reading.refusal_line = XML_GetCurrentLineNumber(reading.parser);
  XML_StopParser(reading.parser, XML_FALSE);
}

// Expat counts from the first byte it was fed, not from the start of the file: with a reading
// begun at 1000, an element 24 bytes in is at 1024.
long long offset_now(const Reading& reading) { return reading.base + XML_GetCurrentByteIndex(reading.parser); }

// Expat passes names and values in turn, ended by a null pointer, hence the step of two.
const char* attribute(const XML_Char** attributes, const char* wanted) {
  for (int i = 0; attributes[i] != nullptr; i += 2)
    if (std::strcmp(attributes[i], wanted) == 0) return attributes[i + 1];
  return nullptr;
}

bool is_game(const XML_Char* element) {
  return std::strcmp(element, "game") == 0 || std::strcmp(element, "machine") == 0;
}

void on_start(void* data, const XML_Char* element, const XML_Char** attributes) {
  Reading& reading = *static_cast<Reading*>(data);
  if (is_game(element)) {
    const char* name = attribute(attributes, "name");
    // Copied because expat's strings last only for this call, while the roms come in later ones. A
    // name over 511 bytes is cut.
    std::snprintf(reading.game, sizeof reading.game, "%s", name != nullptr ? name : "");
    reading.in_game = true;
    reading.rom_seen = false;
    reading.game_at = offset_now(reading);
    return;
  }
  if (std::strcmp(element, "rom") != 0) return;
  // With a game at 200 and its roms at 230 and 290, the first rom gets 200 and the second -1: a
  // reading begun at 200 would yield the first, and one begun at 290 would miss the game's name.
  long long at = reading.in_game ? (reading.rom_seen ? -1 : reading.game_at) : offset_now(reading);
  if (!reading.offsets_usable) at = -1;
  reading.rom_seen = true;
  const DumpEntry entry{reading.game, attribute(attributes, "name"), attribute(attributes, "size"),
                        attribute(attributes, "crc"), attribute(attributes, "sha1"), at};
  if (reading.visit(entry, reading.context)) {
    reading.settled = true;
    XML_StopParser(reading.parser, XML_FALSE);
  }
}

void on_end(void* data, const XML_Char* element) {
  if (!is_game(element)) return;
  Reading& reading = *static_cast<Reading*>(data);
  // A rom after the game's end must not inherit its name or its position.
  reading.game[0] = '\0';
  reading.in_game = false;
}

// An encoding both readers do not take is refused; a file in another
// encoding than UTF-8 cannot be read from the middle.
void on_declaration(void* data, const XML_Char*, const XML_Char* encoding, int) {
  if (encoding == nullptr) return;
  Reading& reading = *static_cast<Reading*>(data);
  if (!dump_encoding_taken(encoding)) {
    refuse(reading, ENCODING_REFUSED);
    return;
  }
  const char* utf8 = "utf-8";
  std::size_t i = 0;
  for (; encoding[i] != '\0' && utf8[i] != '\0'; ++i) {
    const char c = encoding[i] >= 'A' && encoding[i] <= 'Z' ? static_cast<char>(encoding[i] - 'A' + 'a') : encoding[i];
    if (c != utf8[i]) break;
  }
  // Equal only if both strings ended together. "UTF-16" stops at the 1 and "US-ASCII" at the first
  // S, so both are read but without positions.
  if (encoding[i] != '\0' || utf8[i] != '\0') reading.offsets_usable = false;
}

void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int has_internal_subset) {
  if (has_internal_subset != 0) refuse(*static_cast<Reading*>(data), INTERNAL_SUBSET_REFUSED);
}

bool problem_of(DumpReadProblem* problem, const char* why, unsigned long line) {
  std::snprintf(problem->why, sizeof problem->why, "%s", why);
  problem->line = line;
  return false;
}

}  // namespace

const char* dump_entries_library_version() {
  static char text[64];
  const XML_Expat_Version version = XML_ExpatVersionInfo();
  std::snprintf(text, sizeof text, "expat %d.%d.%d", version.major, version.minor, version.micro);
  return text;
}

bool read_dump_entries(std::FILE* file, DumpEntryVisitor visit, void* context, DumpReadProblem* problem) {
  // Static, so a visitor must not start another reading from within this one.
  static Reading reading;
  // Negative for a stream that has no position, such as a pipe; entries are then handed over with
  // at = -1.
  const long long base = std::ftell(file);
  reading = Reading{XML_ParserCreate(nullptr), visit, context, {}, false, false, false, -1, base, base >= 0, nullptr, 0};
  if (reading.parser == nullptr) return problem_of(problem, "out of memory", 0);
  XML_SetUserData(reading.parser, &reading);
  XML_SetElementHandler(reading.parser, on_start, on_end);
  XML_SetXmlDeclHandler(reading.parser, on_declaration);
  XML_SetStartDoctypeDeclHandler(reading.parser, on_doctype);
  bool last = false;
  bool read = true;
  while (read && !last && !reading.settled) {
    void* buffer = XML_GetBuffer(reading.parser, READ_SIZE);
    if (buffer == nullptr) {
      read = problem_of(problem, "out of memory", 0);
      break;
    }
    const std::size_t got = std::fread(buffer, 1, READ_SIZE, file);
    if (got < static_cast<std::size_t>(READ_SIZE) && std::ferror(file)) {
      read = problem_of(problem, system_reason(errno), 0);
      break;
    }
    // A file of exactly 32768 bytes takes a third, empty read; that final call lets expat report a
    // document cut short.
    last = got < static_cast<std::size_t>(READ_SIZE);
    // A settled lookup also ends in XML_STATUS_ERROR, through XML_StopParser, and counts as
    // success.
    if (XML_ParseBuffer(reading.parser, static_cast<int>(got), last) == XML_STATUS_ERROR && !reading.settled)
      read = reading.refusal != nullptr ? problem_of(problem, reading.refusal, reading.refusal_line)
                                        : problem_of(problem, XML_ErrorString(XML_GetErrorCode(reading.parser)),
                                                     XML_GetCurrentLineNumber(reading.parser));
  }
  XML_ParserFree(reading.parser);
  return read;
}
