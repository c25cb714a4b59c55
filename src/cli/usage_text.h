// What the tool says about itself: the banner every run begins with, the
// usage text of a command line it cannot take, --help and --version.
#pragma once

#include <string>

extern const char* const BANNER;
void print_banner();

// The eight lines of the commands, as the tool has always printed them,
// then USAGE_POINTER_LINE: where to look next.
void print_usage();
extern const char* const USAGE_POINTER_LINE;

// The eight lines of the usage text, the info command, the options (from the option table, one
// line each) and the settings.
void print_help();

// The version of wrenlo (set once, in CMake) and of each library.
void print_version();

// The lines print_version prints: the tool's version and its libraries'.
std::string version_lines();
