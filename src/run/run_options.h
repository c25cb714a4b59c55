// What the command line's options ask of this run. Filled once, before the
// banner, by the option table of src/cli; read by every step that cares.
#pragma once

struct RunOptions {
  bool verify = true;            // read back and compare after fw, fa and sw (--no-verify)
  bool erase = false;            // fw erases the blocks it covers first (--erase)
  bool save_backup = true;       // sw keeps a copy of the save it replaces (--no-backup)
  bool fix_header = false;       // fw sends the ROM header with its fixed byte and complement corrected (--fix-header)
  bool trim = false;             // fr leaves the blank flash behind the game out of the file (--trim)
  bool read_twice = false;       // fr, sr read the range again and compare before the file is put in place (--twice)
  bool json = false;             // the report on standard output, messages on standard error (--json)
  const char* report_file = nullptr;  // a text report of a cartridge command written here (--report FILE); nullptr: none
  bool report_beside_dump = false;    // --report without FILE: beside the dump of fr DIR/, sr DIR/, named after it
  const char* dat_file = nullptr;  // the dump database (--dat, WRENLO_DAT); nullptr: none
  // recover only:
  bool recover_list = false;            // list the journal's entries, no cable (--list)
  const char* recover_undo = nullptr;   // the sw entry to undo (--undo ID)
  const char* recover_discard = nullptr;  // the entry to move aside, no cable (--discard ID)
  bool help = false;             // --help, -h
  bool version = false;          // --version
  const char* trace_file = nullptr;  // every pipe operation written here (--trace FILE); nullptr: none
  bool trace_full = false;           // the trace keeps every byte of long transfers (--trace-full)
  // The program modes only:
  const char* root = nullptr;    // the program's files are opened beneath this directory (--root)
  bool read_only = false;        // no open that could create, truncate or write (--read-only)
  unsigned timeout_seconds = 0;  // end the run after this long; 0: never (--timeout)
  const char* junit_file = nullptr;  // a JUnit XML report of the run written here (--junit FILE); nullptr: none
};

extern RunOptions run_options;
