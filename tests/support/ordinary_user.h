// Running a program as an ordinary user, for the tests of what such a user
// may and may not do (files it may not write, a cable another user serves).
// As root, the lowered side runs as "nobody" through setpriv; as anyone
// else it runs as that user, who is ordinary already.
//
//   if (std::string why = ordinary_user_unavailable(); !why.empty()) GTEST_SKIP() << why;
//   ASSERT_TRUE(hand_over(dir.path()));   // the files it works on become its own
//   ProcessResult result = run_as_ordinary_user(wrenlo_binary(), {"fr", "dump.bin"}, options);
//
// The lowered side must reach what it needs for the right reason: a binary
// under a directory others may not search is copied to one they may, and
// hand_over() and open_to_ordinary_user() fail the test rather than leave a
// path the user cannot reach (which would make a refusal pass by accident).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "tool_process.h"

struct OrdinaryUser {
  uid_t uid = 0;
  gid_t gid = 0;
};

// True when the tests run as root, so the ordinary user is another one.
bool running_as_root();

// Empty when programs can be run as an ordinary user here; otherwise why not
// (root without setpriv or without a user "nobody"), for GTEST_SKIP.
std::string ordinary_user_unavailable();

// Who the lowered side runs as: nobody (and its group) as root, else the
// current user.
OrdinaryUser ordinary_user();

// The program and its arguments as they run as the ordinary user: through
// setpriv as root, unchanged otherwise. The program is made reachable first.
std::pair<std::string, std::vector<std::string>> as_ordinary_user(const std::string& program,
                                                                  const std::vector<std::string>& args);

ProcessResult run_as_ordinary_user(const std::string& program, const std::vector<std::string>& args,
                                   const ProcessOptions& options = {});

// The path of `program` or of a copy of it that the ordinary user may run:
// the program itself when every directory above it lets that user search
// it; otherwise a copy in a directory of the test run's own (mode 0755).
std::string reachable_by_ordinary_user(const std::string& program);

// Makes the tree at `path` the ordinary user's: owner and group of every
// file and directory in it (modes stay as they are). Fails when a directory
// above it does not let the user through.
::testing::AssertionResult hand_over(const std::string& path);

// Lets the ordinary user connect to a socket another user made: the socket
// gets mode 0666 and its directory 0711; fails when a directory above does
// not let the user through.
::testing::AssertionResult open_to_ordinary_user(const std::string& socket_path);
