// The command a user can type instead, for messages: when no window can be
// opened, the same program with the same arguments, headless, leaving its
// picture in a PNG file.
#pragma once

#include <string>
#include <vector>

namespace pc {

// The process's own command line, as it was started (from /proc/self/cmdline);
// empty when it cannot be read.
std::vector<std::string> own_command_line();

// "PC_DISPLAY=headless PC_SNAPSHOT=kelvor.png build/kelvor 1": `argv` quoted
// for a POSIX shell where it needs to be; `snapshot` is the picture's file
// (empty: the program's name with ".png").
std::string headless_command(const std::vector<std::string>& argv, const std::string& snapshot);

// `word` as a POSIX shell reads it back: unchanged when it has only safe
// characters, else in single quotes.
std::string shell_quote(const std::string& word);

}  // namespace pc
