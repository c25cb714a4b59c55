// --report [FILE]: a plain UTF-8 text report of a cartridge command, to
// attach to a bug report or keep beside a dump: the tool and its libraries,
// the platform and the backend, the cartridge, the header, the range, bytes,
// duration and rate, the reads, the verify outcome, CRC32, MD5, SHA-1 and
// SHA-256 of the data, the database's verdict, where the data ends and how
// the run ended. Written whole when the run ends through end_run (also
// after a failure or a stop at a safe point); a run ended at once by a
// second signal or an overdue --timeout leaves none.
#pragma once

// --report without FILE anywhere but fr DIR/ and sr DIR/.
constexpr const char* REPORT_NEEDS_FILE =
    "Option --report needs FILE here: only fr DIR/ and sr DIR/ name the report after their dump.\n";

// From now on the run is recorded for a report at `path`; nullptr: beside
// the dump of fr DIR/ or sr DIR/, named after it with ".txt" (the dump's
// number too, else the next free one), said when written. `versions`: the
// tool's and its libraries' version lines, as --version prints them.
void dump_report_start(const char* path, const char* versions);

// The backend the run uses, once known.
void dump_report_backend(const char* name);

// Writes the report for a run that ends with `status`, when one was
// started. Returns the status the run ends with: a run that went well
// fails when its report cannot be written.
int dump_report_end(int status);
