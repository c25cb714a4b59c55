#!/bin/sh
# Runs the program named by HELP_FOR_MAN_PROGRAM with the arguments help2man
# gives it (--help) and reshapes the output the way help2man reads help
# text: the banner goes, the usage lines become "Usage:" and "or:" lines for
# the synopsis, the command list joins the description, and the headings of
# the options and the settings become help2man's "Options:" and
# "Environment:". The entries themselves pass through unchanged (but for
# spacing), so the manual page lists exactly the options and settings
# --help lists. The commands are described once, by hand, in wrenlo.h2m.in:
# the note on rtc's file and the block "More commands" are left out here
# (each runs to the next empty line).
output=$("$HELP_FOR_MAN_PROGRAM" "$@") || exit
printf '%s\n' "$output" | awk '
  NR == 1 && /^\*+ .* \*+$/ { next }
  /^[A-Z][A-Z &]* -+ [a-z-]+ / {
    sub(/^[A-Z][A-Z &]* -+ /, usage_lines++ ? "  or:  " : "Usage: ")
    print
    next
  }
  skipping && /^$/ { skipping = 0 }
  skipping { next }
  /^  \(rtc_pgm_file may be left out/ || /^More commands:$/ { skipping = 1; next }
  /^usage: / { sub(/^usage:/, "Usage:") }
  /^Options \(.*\):$/ { print "Options:"; next }
  /^Settings \(.*\):$/ { print "Environment:"; next }
  # A name and value that fill their column leave one space before the
  # text; help2man needs two to tell where the text begins.
  /^  --[a-z0-9-]+( \[?[A-Z][A-Z_]*\]?)? [^ ]/ { sub(/^  --[a-z0-9-]+( \[?[A-Z][A-Z_]*\]?)? /, "& ") }
  { print }
'
