// A build without expat: no dump database (--dat is left out of the option
// table, so nothing here is ever asked to do anything).
#include "cart/dump_database.h"

#include <cstdio>

bool dump_database_available() { return false; }
const char* dump_database_library_version() { return nullptr; }
void open_dump_database(const char*, std::int64_t, std::vector<std::int64_t>*) {}
bool match_dump_database(std::int64_t, std::int64_t, const std::vector<PrefixHashes>&, CartResult&) { return true; }
void say_database_answer(const CartResult&) {}
bool count_dump_entries(const char*, std::int64_t* entries, char* why, std::size_t why_size) {
  *entries = 0;
  std::snprintf(why, why_size, "this build has no XML library to read it");
  return false;
}
