// Commands suggested in messages.
#include "pc/operator/command_hint.h"

#include <fstream>
#include <iterator>

namespace pc {

// The kernel ends each argument with a NUL, so an empty argument shows as two NULs in a row and is
// kept: "a\0\0b\0" gives "a", "" and "b". A file that cannot be opened reads as empty, and so
// gives an empty list.
std::vector<std::string> own_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> argv;
    std::string::size_type start = 0;
    while (start < all.size()) {
        const auto end = all.find('\0', start);
        argv.push_back(
            all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        // A last word without its NUL is still taken, up to the end of what was read.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return argv;
}

std::string shell_quote(const std::string& word) {
    // An empty word needs quotes too: left bare, it would vanish from the command.
    const bool safe = !word.empty() && word.find_first_not_of(
                                           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                           "0123456789_./:=,+-@%") == std::string::npos;
    if (safe) return word;
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote in the word closes them, adds \' and
    // opens them again: it's becomes 'it'\''s'.
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string headless_command(const std::vector<std::string>& argv, const std::string& snapshot) {
    std::string program = argv.empty() ? std::string("program") : argv[0];
    std::string picture = snapshot;
    if (picture.empty()) {
        // Only the part after the last slash names the picture, so build/kelvor leaves kelvor.png
        // in the current directory.
        const auto slash = program.rfind('/');
        picture = (slash == std::string::npos ? program : program.substr(slash + 1)) + ".png";
    }
    std::string line = "PC_DISPLAY=headless PC_SNAPSHOT=" + shell_quote(picture);
    if (argv.empty()) return line + " " + program;
    for (const std::string& a : argv) line += " " + shell_quote(a);
    return line;
}

}  // namespace pc
