// A new file's free name in a folder: the move that puts it there never
// replaces, so a file another program makes under the chosen name between
// the look and the move is kept, and the next name is taken.
#include "run/free_name.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

const Bytes DATA = {'d', 'u', 'm', 'p'};
const Bytes OTHER = {'o', 't', 'h', 'e', 'r'};

// A finished temporary file beside `target`, as the data file leaves it.
std::string temp_file_beside(const std::string& target) {
  char temp[4096];
  std::FILE* file = create_temp_beside(target.c_str(), temp, sizeof temp);
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return {};
  std::fwrite(DATA.data(), 1, DATA.size(), file);
  std::fclose(file);
  return temp;
}

// Another program, just before each move: the name about to be taken is
// made (the first two that are free) and the platform's move is asked
// after it.
std::vector<std::string> made_meanwhile;
bool move_after_another_program(const char* from, const char* to) {
  if (!file_exists(to) && made_meanwhile.size() < 2) {
    write_file_bytes(to, OTHER);
    made_meanwhile.push_back(to);
  }
  return place_new_file(from, to);
}

TEST(FreeName, ANameMadeBetweenTheLookAndTheMoveIsKept) {
  TempDir dir;
  const std::string folder = dir.path() + "/";
  write_file_bytes(dir.file("game.gba"), OTHER);
  const std::string temp = temp_file_beside(dir.file("game.gba"));
  made_meanwhile.clear();
  const FreeName name = {folder.c_str(), "game", ".gba", nullptr};
  char chosen[4096];
  const int taken = move_to_free_name(temp.c_str(), name, move_after_another_program, chosen, sizeof chosen);
  EXPECT_EQ(taken, 4);
  EXPECT_EQ(std::string(chosen), dir.file("game (4).gba"));
  // "game (2)" and "game (3)" were made in between: both kept as made.
  EXPECT_EQ(made_meanwhile, (std::vector<std::string>{dir.file("game (2).gba"), dir.file("game (3).gba")}));
  for (const char* kept : {"game.gba", "game (2).gba", "game (3).gba"}) EXPECT_EQ(read_file_bytes(dir.file(kept)), OTHER) << kept;
  EXPECT_EQ(read_file_bytes(dir.file("game (4).gba")), DATA);
  EXPECT_EQ(list_directory(dir.path()).size(), 4u);  // the temporary file is gone
}

TEST(FreeName, TheNewFileHasTheModeOfANewFile) {
  TempDir dir;
  const mode_t mask = umask(027);
  const std::string temp = temp_file_beside(dir.file("x"));
  const std::string folder = dir.path() + "/";
  const FreeName name = {folder.c_str(), "x", "", nullptr};
  char chosen[4096];
  const bool placed = move_to_free_name(temp.c_str(), name, place_new_file, chosen, sizeof chosen) == 1;
  umask(mask);
  ASSERT_TRUE(placed);
  struct stat info {};
  ASSERT_EQ(stat(dir.file("x").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// A dump and its report share their number: a name is taken only where the
// report's is free too.
TEST(FreeName, APartnerNameMustBeFreeToo) {
  TempDir dir;
  const std::string folder = dir.path() + "/";
  write_file_bytes(dir.file("game.txt"), OTHER);
  write_file_bytes(dir.file("game (2).gba"), OTHER);
  const std::string temp = temp_file_beside(dir.file("game.gba"));
  const FreeName name = {folder.c_str(), "game", ".gba", ".txt"};
  char chosen[4096];
  EXPECT_EQ(move_to_free_name(temp.c_str(), name, place_new_file, chosen, sizeof chosen), 3);
  EXPECT_EQ(read_file_bytes(dir.file("game (3).gba")), DATA);
  char stem[64];
  free_name_stem(name, 3, stem, sizeof stem);
  EXPECT_EQ(std::string(stem), "game (3)");
}

}  // namespace
