// The seam between the dump database and the XML reader the build has:
// expat (dump_entries_expat.cpp) or, on Windows, XmlLite
// (dump_entries_xmllite.cpp). A reader streams the file and hands over its
// entries one by one; what an entry means is dump_database.cpp's business.
#pragma once

#include <cstdio>
#include <initializer_list>

// One <rom> element, with the name of the <game> (or <machine>) around it.
// Attribute values are UTF-8; nullptr where an attribute is absent.
struct DumpEntry {
  const char* game;  // "" outside a game
  const char* rom_name;
  const char* size;
  const char* crc;
  const char* sha1;
  // Where in the file a reading begun there yields this entry first: the
  // byte offset of its <game> when it is the game's first <rom>, of the
  // <rom> itself outside a game. -1 when the reader cannot tell (a later
  // <rom> of a game, a file not in UTF-8, a reader without byte offsets).
  long long at = -1;
};

// Called for each entry in the file's order; returns true when the lookup
// is settled, which stops the reading.
using DumpEntryVisitor = bool (*)(const DumpEntry& entry, void* context);

// Why a database could not be read, and on which line (0: not known).
struct DumpReadProblem {
  char why[160];
  unsigned long line;
};

// What both readers refuse, in the same words and at the same line: a
// document type with an internal subset (the "[...]" of <!DOCTYPE>, where
// entities, parameter entities and attribute defaults are declared), at the
// line of <!DOCTYPE; and an encoding other than UTF-8 (ASCII is UTF-8) or
// UTF-16, at the line of the XML declaration. A published database needs
// neither, and what they would change differs from one reader to another.
inline constexpr const char* INTERNAL_SUBSET_REFUSED =
    "a document type with an internal subset (<!DOCTYPE ... [...]>) is not read";
inline constexpr const char* ENCODING_REFUSED = "an encoding other than UTF-8 or UTF-16 is not read";

// Whether the encoding an XML declaration names is one both readers take
// (its name in any case).
inline bool dump_encoding_taken(const char* encoding) {
  for (const char* taken : {"UTF-8", "UTF-16", "US-ASCII"}) {
    const char* at = encoding;
    const char* word = taken;
    while (*at != '\0' && (*at == *word || (*at >= 'a' && *at <= 'z' && *at - 'a' + 'A' == *word))) {
      ++at;
      ++word;
    }
    if (*at == '\0' && *word == '\0') return true;
  }
  return false;
}

// Reads `file` from where it stands to its end or until `visit` settles
// the lookup. False with *problem filled when the file cannot be read or is
// not well-formed XML, or holds what the readers refuse (above; entities
// that expand beyond the reader's limits, a file cut short, no element at
// all).
bool read_dump_entries(std::FILE* file, DumpEntryVisitor visit, void* context, DumpReadProblem* problem);

// "expat 2.5.0", "XmlLite": for --version.
const char* dump_entries_library_version();
