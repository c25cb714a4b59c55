// --help and --version: what the tool can do and what it was built with.
#pragma once

// The usage text, the info command, the options (from the option table, one
// line each) and the settings.
void print_help();

// The version of wrenlo (set once, in CMake) and of each library.
void print_version();
