// The manual page's sections that --help does not carry are kept by hand
// (packaging/man/wrenlo.h2m.in); its list of JSON error words must be the
// tool's own, word for word.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "run/run_failure.h"

namespace {

// The words of the ".TP" / ".B word" entries in the include file's
// [JSON REPORT] section.
std::set<std::string> manual_error_words() {
  std::ifstream file(WRENLO_SOURCE_DIR "/packaging/man/wrenlo.h2m.in");
  EXPECT_TRUE(file.is_open());
  std::set<std::string> words;
  std::string line;
  bool inside = false;
  bool after_tp = false;
  while (std::getline(file, line)) {
    if (line.rfind('[', 0) == 0) inside = line == "[JSON REPORT]";
    if (!inside) continue;
    if (after_tp && line.rfind(".B ", 0) == 0) words.insert(line.substr(3));
    after_tp = line == ".TP";
  }
  return words;
}

}  // namespace

TEST(ManualPage, ListsExactlyTheErrorWordsOfTheJsonReport) {
  std::set<std::string> tool_words;
  // Every value of the enumeration, including any added later; values past
  // the last cause come back as "internal".
  for (int value = 0; value < 256; ++value) {
    const auto cause = static_cast<RunFailure>(value);
    if (cause != RunFailure::none) tool_words.insert(failure_word(cause));
  }
  EXPECT_EQ(manual_error_words(), tool_words);
}
