// What runs on the handheld, as the cable sees it. The cable keeps it; the
// loader is told it with each command, since a user program answers fewer.
#pragma once

namespace sim {

enum TargetKind {
  TARGET_NONE,      // nothing answers: no boot since power-on
  TARGET_BOOTING,   // BOOT_PATTERN written, not yet cleared
  TARGET_BOOT_ROM,  // booted, waiting for an image upload
  TARGET_LOADER,    // the loader runs
  TARGET_PROGRAM,   // a user program runs
};

}  // namespace sim
