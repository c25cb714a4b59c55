#include <cstdio>
#include <string>

#include "platform/cache_files.h"
#include "platform/platform.h"

const char* cache_directory() {
  static std::string directory;
  if (directory.empty() && state_directory() != nullptr) directory = std::string(state_directory()) + "\\cache";
  return directory.empty() ? nullptr : directory.c_str();
}

// XmlLite gives no byte offsets, so an index could only spare the reading
// before the dump while the one after it reads the whole file anyway: none
// is kept here.
bool cacheable_file_facts(std::FILE*, const char*, FileFacts*, std::string*) { return false; }

bool move_into_place(const char* temporary, const char* target) { return replace_with_temp(temporary, target); }
