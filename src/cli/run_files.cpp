#include "cli/run_files.h"

#include <cstdio>
#include <cstring>

#include "boot/loader_image.h"
#include "cli/usage_text.h"
#include "platform/platform.h"
#include "run/messages.h"
#include "run/outside_text.h"
#include "run/run_exit.h"
#include "run/run_options.h"

namespace {

struct RunFile {
  const char* name;
  const char* what;  // "program", "output", "database", ...
  bool output;
};

constexpr int MOST_FILES = 10;

struct RunFiles {
  RunFile files[MOST_FILES];
  int count = 0;
  void add(const char* name, const char* what, bool output) {
    if (name != nullptr && name[0] != '\0' && count < MOST_FILES) files[count++] = RunFile{name, what, output};
  }
};

RunFiles files_of(const RunRequest& request, bool data_on_stdout, const std::string& upper_cased_program) {
  RunFiles run;
  const bool reads_into_file = request.mode == MODE_FR || request.mode == MODE_SR;
  // The report first, so that a report on the trace's file is refused as
  // the --junit slip; then the trace, created before anything else is opened.
  run.add(run_options.junit_file, "report", true);
  run.add(run_options.report_file, "report", true);
  run.add(run_options.trace_file, "trace", true);
  run.add(request.program_file_name, "program", false);
  if (!upper_cased_program.empty() && upper_cased_program != request.program_file_name)
    run.add(upper_cased_program.c_str(), "program", false);
  if (!data_on_stdout) run.add(request.data_file.name, reads_into_file ? "output" : "data", reads_into_file);
  run.add(run_options.dat_file, "database", false);
  // Read by every cartridge command, also with the loader resident.
  const bool uses_loader = is_cartridge_mode(request.mode) && !(request.mode == MODE_INFO && request.data_file.name);
  if (uses_loader) {
    run.add(loader_file_path(0), "loader", false);
    run.add(loader_file_path(1), "loader", false);
  }
  return run;
}

bool same_file_of_the_run(const char* first, const char* second) {
  return std::strcmp(first, second) == 0 || same_path_name(first, second) || same_existing_file(first, second);
}

// Nothing with a destructor may be alive here: a harness's end_run may
// jump back over these frames.
[[noreturn]] void refuse(const char* text) {
  say("%s", text);
  print_usage();
  fail_run(RunFailure::usage);
}

char refusal[3 * 4 * 4096 + 512];

// A name the system would change or take for something else (Windows):
// refused as a file that cannot be opened, before the cable.
void refuse_unusable_names(const RunFiles& run, RunMode mode) {
  for (int i = 0; i < run.count; ++i) {
    const RunFile& file = run.files[i];
    if (std::strcmp(file.what, "loader") == 0) continue;  // built from WRENLO_ROOT, reported when opened
    const char* reason = unusable_name_reason(file.name);
    if (reason == nullptr) continue;
    say("Can't open %s file.\n", shown_file_name(file.name));
    explain("can't open %s: %s", shown_file_name(file.name), reason);
    if (!is_cartridge_mode(mode)) print_usage();
    fail_run(RunFailure::file);
  }
}

}  // namespace

void check_run_files(const RunRequest& request, bool data_on_stdout, const std::string& upper_cased_program) {
  const RunFiles run = files_of(request, data_on_stdout, upper_cased_program);
  refuse_unusable_names(run, request.mode);
  const char* state = state_directory();
  for (int i = 0; i < run.count; ++i) {
    const RunFile& output = run.files[i];
    if (!output.output) continue;
    for (int j = 0; j < run.count; ++j) {
      const RunFile& other = run.files[j];
      if (j == i || (other.output && j < i) || !same_file_of_the_run(output.name, other.name)) continue;
      const bool trace = std::strcmp(output.what, "trace") == 0;
      if (trace || std::strcmp(output.what, "report") == 0) {
        std::snprintf(refusal, sizeof refusal, "Option %s names the %s file %s: give the %s a file of its own.\n",
                      trace ? "--trace" : "--junit", other.what, shown_file_name(other.name), output.what);
      } else {
        std::snprintf(refusal, sizeof refusal, "The output file %s is the %s file %s: give the output a file of its own.\n",
                      shown_file_name(output.name), other.what, shown_file_name(other.name));
      }
      refuse(refusal);
    }
    if (state != nullptr && path_within(output.name, state)) {
      std::snprintf(refusal, sizeof refusal,
                    "The %s file %s lies in the state directory %s, which holds what runs leave for recovery: give it "
                    "a file elsewhere.\n",
                    output.what, shown_file_name(output.name), shown_file_name(state));
      refuse(refusal);
    }
  }
}
