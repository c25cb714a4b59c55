// The data file of a cartridge command. A read command's output is written
// to a temporary file beside the target and moved into place only when the
// operation completed, so a failed or interrupted run never destroys the
// user's previous dump or save backup. The file itself (name, stream,
// size, temporary name) is the request's DataFile (run/run_request.h),
// filled here once by the opening call and not changed afterwards.
#pragma once

#include <cstddef>
#include <cstdio>

#include "run/run_request.h"

// Opens a file for binary reading; nullptr when it cannot be opened or is
// a directory.
std::FILE* open_input_file(const char* name);

// The data file name that stands for standard output (fr and sr).
constexpr const char* STANDARD_OUTPUT_NAME = "-";

// MODE_FR, MODE_SR. Ends the run with "Can't open %s file." on failure. A
// symbolic link is written through: the file it names is replaced.
void open_data_file_for_writing(RunRequest& request);

// MODE_FW, MODE_SW, MODE_FA: opens and takes the size. Ends the run with
// "Can't open %s file." on failure.
void open_data_file_for_reading(RunRequest& request);

// Reads up to `bytes` bytes; returns how many arrived (fewer only at the end
// of the file). A read error ends the run.
std::size_t read_data_file(const RunRequest& request, void* buffer, std::size_t bytes);

// Back to the first byte of an input data file, for a second pass (the
// read-back after a write). Ends the run when the file cannot go back.
void rewind_data_file(const RunRequest& request);

// Writes all `bytes` bytes or ends the run.
void write_data_file(const RunRequest& request, const void* buffer, std::size_t bytes);

// fr, sr: whether the output names a folder (an existing one, or a name
// ending in a separator): the file in it is named once the data is read.
bool output_names_folder(const RunRequest& request);

// A name ending in a separator whose folder is not there is made first, as
// mkdir makes it (one level); a failed run removes it again while empty.

// The name of the file in that folder, asked just before the file is put
// in place: `choose` writes a file name (no folder) into `name`, and with
// `say_why` says what it was named after. A name taken already gets " (2)",
// " (3)" ... before its extension; the file is moved there by a move that
// never replaces, so no file is replaced, also one made meanwhile.
using OutputNamer = void (*)(char* name, std::size_t size, bool say_why);
void set_output_namer(OutputNamer choose);

// For a report beside the dump: the output's folder (ending in its
// separator) and the name of the dump without its extension: the one it
// was put in place under, else the one the namer gives now (a failed or
// stopped run). False when the output does not name a folder.
bool output_folder_and_stem(char* folder, std::size_t folder_room, char* stem, std::size_t stem_room);

// The file in that folder the finished output was put in; "" when the
// output was given a file name or is not finished.
const char* named_output_file();

// Whether the output of fr or sr goes to a temporary file put in place at
// the end (not standard output, a FIFO or a device).
bool output_can_be_read_back(const RunRequest& request);

// fr, sr --twice: the read so far, flushed, opened once more for reading
// from its first byte, as the temporary file holds it; nullptr when the
// output is not such a file (standard output, a FIFO or a device). The
// caller closes it. A failed flush ends the run.
std::FILE* reopen_output_for_reading(const RunRequest& request);

// Closes the data file after a completed operation; a read command's output
// is put in place here. Any failure ends the run with status -1. The
// request is not changed: the data file's state is kept here.
void finish_data_file(const RunRequest& request);

// For a harness that comes back from end_run: closes an input data file
// the run left open, as the process's exit would have (a read command's
// pending output is closed by the failure cleanup), and forgets the
// output's folder.
void close_unfinished_data_file();
