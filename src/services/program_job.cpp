// The program modes' half of the run sequence: the clock stamp before the
// upload (MODE_RTC) and the host service loop after identification.
#include "cli/image_buffer.h"
#include "cli/run_job.h"
#include "services/clock_stamp.h"
#include "services/serve_program.h"

void stamp_program_clock() { stamp_clock(image_buffer); }

void run_program_job() { serve_program(); }
