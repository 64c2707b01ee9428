// The headless command suggested when no window can be opened: pasted into
// a shell, it must give the program back exactly the arguments it had.
#include "pc/operator/command_hint.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// What a POSIX shell makes of `line`: its words, one per line of output.
std::vector<std::string> shell_words(const std::string& line) {
    // The shell splits `line` as the list of a for loop, so quoting, globbing and expansion happen
    // as they would for a pasted command. "$w" is quoted so that a word such as 10 x stays whole
    // when printed, and an empty word still gives an empty line of output.
    const std::string command = "for w in " + line + "; do printf '%s\\n' \"$w\"; done";
    std::string quoted;
    // popen runs a shell of its own around the sh asked for here, so the command is quoted once
    // more: each ' closes the string, adds an escaped quote and opens it again.
    for (char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    std::FILE* p = ::popen(("sh -c '" + quoted + "'").c_str(), "r");
    std::vector<std::string> words;
    if (!p) return words;
    char buf[256];
    std::string word;
    // fgets hands over at most 255 characters at a time; a longer word is gathered until its
    // newline comes.
    while (std::fgets(buf, sizeof buf, p)) {
        word += buf;
        if (!word.empty() && word.back() == '\n') {
            word.pop_back();
            words.push_back(word);
            word.clear();
        }
    }
    ::pclose(p);
    return words;
}

TEST(CommandHint, QuotedWordsReadBackUnchanged) {
    for (const std::string word :
         {"kelvor", "build/kelvor", "10 x", "it's", "$HOME", "a*b", "", "-1", "x\"y"}) {
        SCOPED_TRACE(word);
        // Comparing the whole list also catches a word that was split, or an empty one that
        // vanished.
        EXPECT_EQ(shell_words(pc::shell_quote(word)), std::vector<std::string>{word});
    }
}

TEST(CommandHint, HeadlessCommandKeepsTheArgumentsAndNamesAPicture) {
    struct Case {
        std::vector<std::string> argv;
        std::string snapshot;
        std::string expected;
    };
    // With no snapshot named, the picture takes the last part of the program's path: build/kelvor
    // gives kelvor.png.
    const Case cases[] = {
        {{"build/kelvor", "1"}, "", "PC_DISPLAY=headless PC_SNAPSHOT=kelvor.png build/kelvor 1"},
        {{"orvane", "1", "10 x", "5"},
         "",
         "PC_DISPLAY=headless PC_SNAPSHOT=orvane.png orvane 1 '10 x' 5"},
        {{"/usr/bin/orvane"},
         "my run.png",
         "PC_DISPLAY=headless PC_SNAPSHOT='my run.png' /usr/bin/orvane"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(pc::headless_command(c.argv, c.snapshot), c.expected);
    }
}

TEST(CommandHint, OwnCommandLineIsThisProcesssArguments) {
    const auto argv = pc::own_command_line();
    ASSERT_FALSE(argv.empty());
    EXPECT_NE(argv[0].find("unit_operator"), std::string::npos) << argv[0];
}

}  // namespace
