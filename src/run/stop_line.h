// What to say should the run stop now. The part of the tool that knows of
// a state a user must undo by hand (the link, while a loader command is on
// the wire) sets the line and clears it again; every end of a run says it
// when it ends with a failure, and a second interruption says it from the
// signal handler. Setting and reading are signal-safe.
#pragma once

// `line` ends with its line break and must stay valid; nullptr clears it.
void set_stop_line(const char* line);

// The line, or nullptr while there is nothing to say.
const char* stop_line();

// What the journal holds for this run, said after the stop line by a second
// interruption (the run's own account cannot be said then): the entry and
// the command that finishes it. Same rules as the stop line.
void set_waiting_line(const char* line);
const char* waiting_line();
