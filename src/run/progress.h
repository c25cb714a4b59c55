// One progress character per chunk or block. On a terminal it must show as
// the chunk completes, so it is flushed there; into a file or pipe it stays
// buffered and costs no system call per chunk.
#pragma once

void print_progress(char mark);
