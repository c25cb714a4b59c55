// A working directory for a run of the real binary, with a loader root;
// the cable is a socket path that nobody listens on unless a test says
// otherwise.
#pragma once

#include <string>

#include "temp_dir.h"
#include "tool_process.h"

struct Workspace {
  ProcessOptions options(const std::string& cable = "") {
    ProcessOptions result;
    result.working_directory = dir.path();
    result.environment = {{"WRENLO_ROOT", dir.file("root")},
                          {"WRENLO_CABLE", cable.empty() ? dir.file("no-such-socket") : cable},
                          {"XDG_STATE_HOME", dir.file("state")},
                          {"XDG_CACHE_HOME", dir.file("cache")}};
    return result;
  }
  void make_loader_files() {
    make_dirs(dir.file("root/agb/devkitadv/wramloader"));
    make_dirs(dir.file("root/agb/devkitadv/fwbulib_hs"));
    write_file_bytes(dir.file("root/agb/devkitadv/wramloader/fwlib.bin"), {1, 2, 3});
    write_file_bytes(dir.file("root/agb/devkitadv/fwbulib_hs/fwlib.bin"), {4, 5, 6});
  }
  TempDir dir;
};
