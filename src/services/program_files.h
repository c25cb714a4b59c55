// The descriptors a running program owns: those this run's HOST_OPEN gave
// it, and the console (0 to read, 1 and 2 to write). Every other number the
// program names, the cable's own socket among them, is refused.
#pragma once

// The most files a program may hold open at once; a further open gets -1.
constexpr int MAX_PROGRAM_FILES = 256;

// Forgets every descriptor (at the start of a run's service loop).
void forget_program_files();

// Records a descriptor HOST_OPEN returned. False when the table is full.
bool remember_program_file(int fd);

bool is_program_file(int fd);

// Closes one of the program's files and forgets it.
void close_program_file(int fd);

// Closes every file the program still holds (its clean end).
void close_program_files();

// What a request may do with a descriptor.
enum class DescriptorUse { read, write, seek, close };

// Whether the program may do `use` on `fd`. When not, the first refusal of
// the run is told on standard error in one line.
bool program_may(DescriptorUse use, int fd);
