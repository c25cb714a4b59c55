// The seam between the dump database and the XML reader the build has:
// expat (dump_entries_expat.cpp) or, on Windows, XmlLite
// (dump_entries_xmllite.cpp). A reader streams the file and hands over its
// entries one by one; what an entry means is dump_database.cpp's business.
#pragma once

#include <cstdio>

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

// Reads `file` from where it stands to its end or until `visit` settles
// the lookup. False with *problem filled when the file cannot be read or is not
// well-formed XML, or holds what the reader refuses (entities that expand
// beyond its limits, a file cut short, no element at all).
bool read_dump_entries(std::FILE* file, DumpEntryVisitor visit, void* context, DumpReadProblem* problem);

// "expat 2.5.0", "XmlLite": for --version.
const char* dump_entries_library_version();
