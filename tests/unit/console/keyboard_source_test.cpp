// The keyboard's rules: keys come when due, a KEY@wait item only to a getch
// that finds none, and a program that waits or polls for a key that cannot
// come ends with 86 and says which. Each case runs in a child, as the end
// is an exit.
#include "pc/console/keyboard_source.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/end/exit_status.h"
#include "pc/end/program_end.h"
#include "pc/trace/trace.h"

namespace pc {
namespace {

// What the child did: its exit status and what it said on stderr.
struct Outcome {
    int status = -1;
    std::string said;
};

// Runs `act` in a child with a keyboard from `script` (nothing: the terminal,
// with standard input a pipe that has ended) on a virtual clock; the child
// exits 0 when `act` returns true, 1 when it returns false.
Outcome in_child(const std::optional<std::string>& script,
                 const std::function<bool(KeyboardSource&, Clock&, KeyQueue&)>& act) {
    int err[2];
    if (::pipe(err) != 0) return {};
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        ::close(err[0]);
        ::dup2(err[1], STDERR_FILENO);
        int in[2];
        if (::pipe(in) != 0) std::_Exit(98);
        ::close(in[1]);  // the keyboard input has ended
        ::dup2(in[0], STDIN_FILENO);
        std::optional<std::vector<ScriptedKey>> keys;
        if (script) {
            auto parsed = parse_key_script(*script);
            if (!parsed) std::_Exit(97);
            keys = *parsed;
        }
        static std::unique_ptr<Clock> clock = make_virtual_clock(kMicro);
        static Trace trace;
        static ProgramEnd end{*clock, trace};
        static Terminal terminal;
        static KeyQueue queue;
        static KeyboardSource keyboard{keys, terminal, queue, *clock, end, [] { return false; }};
        std::_Exit(act(keyboard, *clock, queue) ? 0 : 1);
    }
    ::close(err[1]);
    Outcome o;
    char buf[256];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) o.said.append(buf, std::size_t(n));
    ::close(err[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) o.status = WEXITSTATUS(status);
    return o;
}

// In the child: false, and what did not hold on stderr.
bool holds(bool fact, const char* what) {
    if (!fact) std::fprintf(stderr, "not so: %s\n", what);
    return fact;
}

// getch() that sleeps by moving the clock to the next scripted key.
std::uint8_t getch(KeyboardSource& k, Clock& clock) {
    return k.getch([&] {
        if (k.next_key_time() != kNever) clock.advance_to(k.next_key_time());
    });
}

struct Case {
    const char* name;
    std::optional<std::string> script;
    std::function<bool(KeyboardSource&, Clock&, KeyQueue&)> act;
    int status;
    const char* said;  // part of stderr ("" for nothing)
};

TEST(KeyboardSource, KeysThatCanComeAndKeysThatCannot) {
    const std::string none_scripted =
        "the scripted keyboard (PC_KEYS) has no key left, and the program waits for one";
    const std::string ended_wait = "the keyboard input has ended, and the program waits for a key";
    const std::string ended_poll =
        "the keyboard input has ended, and the program polls it for a key";
    const std::string silent_none =
        "the program polls a line that will stay silent, and no scripted key is left";
    const std::string silent_unread =
        "the program polls a line that will stay silent and does not read the 1 key waiting";
    const std::vector<Case> cases = {
        {"a scripted key is given when its time has come", "a@5, b@10",
         [](KeyboardSource& k, Clock& clock, KeyQueue&) {
             return holds(getch(k, clock) == 'a', "getch gives a") &&
                    holds(clock.now() == 5 * kMilli, "getch slept until a's time") &&
                    holds(!k.kbhit(), "b is not there before its time") &&
                    (clock.advance_to(10 * kMilli), holds(k.kbhit(), "b is there at its time")) &&
                    holds(getch(k, clock) == 'b', "getch gives b");
         },
         0, ""},
        {"a KEY@wait item goes to a getch that finds no key, not to kbhit", "x@wait",
         [](KeyboardSource& k, Clock& clock, KeyQueue&) {
             return !k.kbhit() && !k.kbhit() && getch(k, clock) == 'x';
         },
         0, ""},
        {"getch with no scripted key left ends the run", "a",
         [](KeyboardSource& k, Clock& clock, KeyQueue&) {
             getch(k, clock);
             getch(k, clock);
             return true;
         },
         kExitScriptEnded, none_scripted.c_str()},
        {"getch on an ended input ends the run", std::nullopt,
         [](KeyboardSource& k, Clock& clock, KeyQueue&) {
             getch(k, clock);
             return true;
         },
         kExitScriptEnded, ended_wait.c_str()},
        {"polling an ended input with no wait between ends the run", std::nullopt,
         [](KeyboardSource& k, Clock&, KeyQueue&) {
             for (int i = 0; i < 10; ++i) k.kbhit();
             return true;
         },
         kExitScriptEnded, ended_poll.c_str()},
        {"polling an ended input with a wait on purpose between goes on", std::nullopt,
         [](KeyboardSource& k, Clock&, KeyQueue&) {
             for (int i = 0; i < 10; ++i) {
                 if (k.kbhit()) return false;
                 k.waited();
             }
             return true;
         },
         0, ""},
        {"a silent line with no scripted key left ends the run", "a",
         [](KeyboardSource& k, Clock& clock, KeyQueue&) {
             getch(k, clock);
             k.line_polled_in_virtual_time(false);  // the line may still send
             k.line_polled_in_virtual_time(true);
             return true;
         },
         kExitScriptEnded, silent_none.c_str()},
        {"a silent line and a key the program does not read end the run", "a",
         [](KeyboardSource& k, Clock&, KeyQueue&) {
             for (int i = 0; i < 2000; ++i) k.line_polled_in_virtual_time(true);
             return true;
         },
         kExitScriptEnded, silent_unread.c_str()},
        {"a program that asks the keyboard between its line polls is not stuck", "a",
         [](KeyboardSource& k, Clock&, KeyQueue& queue) {
             for (int i = 0; i < 5000; ++i) {
                 k.line_polled_in_virtual_time(true);
                 if (i % 500 == 0 && !k.kbhit()) return false;
             }
             return queue.size() == 1;
         },
         0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = in_child(c.script, c.act);
        EXPECT_EQ(o.status, c.status) << "stderr: " << o.said;
        if (*c.said) {
            EXPECT_NE(o.said.find(c.said), std::string::npos) << o.said;
        } else {
            EXPECT_EQ(o.said, "");
        }
    }
}

}  // namespace
}  // namespace pc
