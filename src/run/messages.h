// The tool's own text: the banner, its messages and the progress marks.
// They go to standard output, or to standard error when standard output
// carries something else (the data of `fr -`, the JSON report), so the two
// never mix.
#pragma once

#include <cstdio>

std::FILE* message_stream();
void send_messages_to_stderr(bool to_stderr);
bool messages_on_stderr();

// Formatted text on the message stream, flushed at once: a log on a file or
// a pipe holds every message up to the moment the run is killed.
[[gnu::format(printf, 1, 2)]] void say(const char* format, ...);

// New text that must begin a line of its own calls start_new_line(): it
// ends a line that progress marks (or a message without a line break) left
// open, and does nothing otherwise.
void start_new_line();
void note_line_open();  // for text written past say()
bool message_line_open();  // read by a signal handler, which must begin a line itself

// Progress marks into a file or a pipe are held here and written out
// together (one system call, not one per chunk). Every message, explain()
// and flush_messages() write the held marks first, so the text stays in
// order; show_held_marks() writes them now. A run killed outright loses the
// marks still held; one ended at once (a second Ctrl-C, --timeout with no
// safe point) writes them first with show_held_marks_now(), which a signal
// handler may call, so the marks shown count every chunk done.
void hold_mark(char mark);
void show_held_marks();
void show_held_marks_now();

// One line on standard error that tells the user more than the message the
// tool has always printed: which path was tried, the system's reason.
[[gnu::format(printf, 1, 2)]] void explain(const char* format, ...);

// Pushes out what is buffered, so it shows before the run waits or ends.
void flush_messages();
