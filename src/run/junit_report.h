// --junit FILE: a program run as a JUnit XML test report, the form CI
// servers read. One test suite named after the program file, one test case
// for the run (passed on status 0 from the program, failed on another
// status, an error when the run was ended otherwise), the program's console
// text as that case's output, and each TAP line the program prints
// ("ok 3 - name", "not ok 4 - name", "# SKIP", "# TODO") as a case of its
// own. Written when the run ends, however it ends, under a temporary name
// that is then renamed over FILE.
#pragma once

#include <cstddef>

// The console text kept for the report; what comes after it is counted,
// and its TAP lines still become test cases.
constexpr std::size_t JUNIT_TEXT_KEPT = 4 * 1024 * 1024;

// From now on the run is recorded for a report at `path` on `program`.
void junit_start(const char* path, const char* program);

// The program's console text, as it arrives.
void junit_console_text(const char* text, std::size_t length);

// Writes the report for a run that ends with `status` (and run_failure()'s
// cause), when one was started. Returns the status the run ends with: a
// run that went well fails when its report cannot be written.
int junit_end(int status);
