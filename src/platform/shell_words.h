// A name as one word of a command the tool prints for the user to paste:
// the platform's shell must give the command exactly this name and run
// nothing else. One implementation per platform, beside the others.
#pragma once

#include <string>

// The text as is where the shell takes it so (letters, digits and a few
// marks, as a plain path mostly is); otherwise quoted.
//  POSIX: in single quotes, a ' within as '\'' (nothing inside single quotes
//  is special to sh, bash or zsh).
//  Windows: in double quotes, which cmd.exe and PowerShell both take for a
//  name with spaces, & ; ( ) ' and the like (a Windows name never holds ").
//  Left as they stand: % (cmd.exe expands %NAME% of a set variable even
//  there) and $ ` (PowerShell expands them there); no one quoting serves
//  both shells for those.
std::string shell_word(const std::string& text);
