/*
 * Defines the one options object, which starts with its declared defaults.
 */
#include "run/run_options.h"

RunOptions run_options;
