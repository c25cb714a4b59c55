// A quoted word, given to sh, is the text again and runs nothing: checked
// by the shell itself on texts that hold what sh would otherwise expand.
#include <gtest/gtest.h>

#include <string>

#include "platform/shell_words.h"
#include "temp_dir.h"
#include "tool_process.h"

namespace {

TEST(ShellWords, ShEchoesEachQuotedTextExactly) {
  const std::string texts[] = {
      "/home/plain/.local/state/wrenlo/fw-erase-20270102-0x0-0x6000.bin",  // left as it is
      "/home/John Smith/save.sav",
      "with \"double\" quotes",
      "it's 'quoted'",
      "$(touch made) `touch made` $HOME ${HOME}",
      "a\\b\\\\c",
      "*.bin ?x [ab] ~ ~root {a,b}",
      "semi;colon & amp | pipe > gt < lt # hash",
      "line\nbreak\ttab",
      "-n",
      "",
  };
  TempDir dir;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::string word = shell_word(text);
    ProcessOptions options;
    options.working_directory = dir.path();
    const ProcessResult result = run_process("/bin/sh", {"-c", "printf '%s|' " + word}, options);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, text + "|");
  }
  EXPECT_TRUE(list_directory(dir.path()).empty()) << "a quoted word ran a command";
  EXPECT_EQ(shell_word(texts[0]), texts[0]);
}

}  // namespace
