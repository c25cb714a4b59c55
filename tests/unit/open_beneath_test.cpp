// Opening beneath a directory (--root), both ways: through the kernel's
// openat2 where it has it, and by the walk used where it has not. One table
// of names, run through both: each must refuse the same names for the same
// reason, open the same files, and leave everything outside untouched.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/posix/open_beneath.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Opener = int (*)(int, const char*, int, mode_t, HostOpenRefusal*);

struct Case {
  const char* name;
  int flags;
  HostOpenRefusal refusal;  // none: not refused (it may still fail: opened is false)
  bool opened;
  const char* made;  // a file the open creates beneath the root, or nullptr
};

constexpr int CREATE = O_WRONLY | O_CREAT | O_TRUNC;

// Beneath the root ("box"): sub/inner.txt, a link "in" to sub, a link
// "up" to "..", a link "out" to the directory outside, a link "abs" to the
// outside file by its absolute path, "loop" to itself, and "dangling" to a
// name not yet there. Beside the root: outside.txt.
class OpenBeneath : public ::testing::TestWithParam<Opener> {
 protected:
  void SetUp() override {
    make_dirs(dir.file("box/sub/deeper"));
    write_file_bytes(dir.file("outside.txt"), {'k', 'e', 'e', 'p'});
    write_file_bytes(dir.file("box/sub/inner.txt"), {'i', 'n'});
    ASSERT_EQ(symlink("sub", dir.file("box/in").c_str()), 0);
    ASSERT_EQ(symlink("..", dir.file("box/up").c_str()), 0);
    ASSERT_EQ(symlink("../..", dir.file("box/sub/upup").c_str()), 0);
    ASSERT_EQ(symlink("..", dir.file("box/out").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("outside.txt").c_str(), dir.file("box/abs").c_str()), 0);
    ASSERT_EQ(symlink("loop", dir.file("box/loop").c_str()), 0);
    ASSERT_EQ(symlink("sub/new.txt", dir.file("box/dangling").c_str()), 0);
    root = open(dir.file("box").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
  }
  void TearDown() override { close(root); }
  TempDir dir;
  int root = -1;
};

TEST_P(OpenBeneath, RefusesEveryWayOutAndOpensEverythingBeneath) {
  const std::string absolute = dir.file("outside.txt");
  const Case cases[] = {
      {absolute.c_str(), CREATE, HostOpenRefusal::absolute, false, nullptr},
      {"/etc/passwd", O_RDONLY, HostOpenRefusal::absolute, false, nullptr},
      {"../outside.txt", CREATE, HostOpenRefusal::above_root, false, nullptr},
      {"sub/../../outside.txt", CREATE, HostOpenRefusal::above_root, false, nullptr},
      {"./sub/deeper/../../../outside.txt", O_RDONLY, HostOpenRefusal::above_root, false, nullptr},
      {"..", O_RDONLY, HostOpenRefusal::above_root, false, nullptr},
      {"out/outside.txt", CREATE, HostOpenRefusal::link_out, false, nullptr},
      {"up/outside.txt", O_RDONLY, HostOpenRefusal::link_out, false, nullptr},
      {"sub/upup/outside.txt", O_RDONLY, HostOpenRefusal::link_out, false, nullptr},
      {"abs", CREATE, HostOpenRefusal::link_out, false, nullptr},
      {"in/../out/outside.txt", O_RDONLY, HostOpenRefusal::link_out, false, nullptr},
      // Beneath: plain, through a link that stays, up and down again.
      {"sub/inner.txt", O_RDONLY, HostOpenRefusal::none, true, nullptr},
      {"in/inner.txt", O_RDONLY, HostOpenRefusal::none, true, nullptr},
      {"sub//deeper/../inner.txt", O_RDONLY, HostOpenRefusal::none, true, nullptr},
      {"in/deeper/../../top.txt", CREATE, HostOpenRefusal::none, true, "top.txt"},
      {"sub/deeper/made.txt", CREATE, HostOpenRefusal::none, true, "sub/deeper/made.txt"},
      {"dangling", CREATE, HostOpenRefusal::none, true, "sub/new.txt"},
      // Plain failures, not refusals.
      {"missing.txt", O_RDONLY, HostOpenRefusal::none, false, nullptr},
      {"no-dir/file.txt", CREATE, HostOpenRefusal::none, false, nullptr},
      {"sub/inner.txt/x", O_RDONLY, HostOpenRefusal::none, false, nullptr},
      {"loop", O_RDONLY, HostOpenRefusal::none, false, nullptr},
      {"", O_RDONLY, HostOpenRefusal::none, false, nullptr},
  };
  const Opener opener = GetParam();
  for (const Case& c : cases) {
    HostOpenRefusal refusal = HostOpenRefusal::none;
    const int fd = opener(root, c.name, c.flags | O_CLOEXEC, 0600, &refusal);
    EXPECT_EQ(static_cast<int>(refusal), static_cast<int>(c.refusal)) << c.name;
    EXPECT_EQ(fd >= 0, c.opened) << c.name;
    if (c.refusal != HostOpenRefusal::none) {
      EXPECT_EQ(errno, EXDEV) << c.name;
    }
    if (fd >= 0) close(fd);
    if (c.made != nullptr) {
      EXPECT_TRUE(file_exists(dir.file(std::string("box/") + c.made))) << c.name;
    }
  }
  EXPECT_EQ(read_file_bytes(dir.file("outside.txt")), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(list_directory(dir.path()), (std::vector<std::string>{"box", "outside.txt"}));
  EXPECT_EQ(list_directory(dir.file("box")),
            (std::vector<std::string>{"abs", "dangling", "in", "loop", "out", "sub", "top.txt", "up"}));
}

INSTANTIATE_TEST_SUITE_P(Ways, OpenBeneath, ::testing::Values(&open_beneath, &open_beneath_by_walk),
                         [](const ::testing::TestParamInfo<Opener>& info) {
                           return std::string(info.param == &open_beneath ? "Kernel" : "Walk");
                         });

}  // namespace
