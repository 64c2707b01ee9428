// How a run ends: the status the process ends with is decided in one place.
// A run that ended by itself ends with 66 when it read no data, else 65
// after a health alarm, else 74 with a file left incomplete, else with the
// program's own status, while an end by a signal or by a run that cannot go
// on keeps its status. Each case runs in a child, as a program does, whose
// way out asks for the status there, as the machine's does.
#include "pc/end/program_end.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "pc/end/exit_status.h"
#include "pc/trace/trace.h"
#include "support/hand_clock.h"

namespace pc {
namespace {

enum class Ending { by_itself, cannot_go_on, by_signal };

struct Case {
    const char* name;
    Ending ending;
    bool incomplete;  // a file was left incomplete before the end
    int status;
    const char* said;      // on stderr ("" for nothing)
    bool health = false;   // a health alarm came
    bool no_data = false;  // a port read had no byte
};

// The program's own status, when it ends by itself.
constexpr int kProgramsOwn = 7;

// What the child's way out reaches: it runs from atexit.
support::HandClock g_clock;
Trace g_trace;
ProgramEnd g_end{g_clock, g_trace};
int g_decided_fd = -1;

[[noreturn]] void run_child(const Case& c) {
    std::atexit([] {
        const std::string decided = std::to_string(g_end.exit_status(kProgramsOwn));
        [[maybe_unused]] ssize_t n = ::write(g_decided_fd, decided.data(), decided.size());
    });
    if (c.incomplete) g_end.incomplete("PC_STATS=s.txt: No space left on device");
    if (c.health) g_end.health_alarm();
    if (c.no_data) g_end.no_data();
    switch (c.ending) {
        case Ending::by_itself: std::exit(kProgramsOwn);
        case Ending::cannot_go_on: g_end.cannot_go_on("the program waits for a key");
        case Ending::by_signal: g_end.by_signal(SIGTERM, "SIGTERM");
    }
    std::_Exit(99);
}

std::string read_all(int fd) {
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
    return text;
}

TEST(ProgramEnd, OnePlaceDecidesTheStatusAndAnEndByTheMachineKeepsItsOwn) {
    const Case cases[] = {
        {"by itself", Ending::by_itself, false, kProgramsOwn, ""},
        {"by itself, a file incomplete", Ending::by_itself, true, kExitIncomplete,
         "pc: PC_STATS=s.txt: No space left on device\n"},
        {"cannot go on", Ending::cannot_go_on, false, kExitScriptEnded,
         "pc: the program waits for a key\n"},
        {"cannot go on, a file incomplete", Ending::cannot_go_on, true, kExitScriptEnded,
         "pc: PC_STATS=s.txt: No space left on device\npc: the program waits for a key\n"},
        {"by a signal, a file incomplete", Ending::by_signal, true, exit_by_signal(SIGTERM),
         "pc: PC_STATS=s.txt: No space left on device\n"},
        {"by itself, a health alarm", Ending::by_itself, false, kExitHealthAlarm, "", true},
        {"by itself, a health alarm and a file incomplete", Ending::by_itself, true,
         kExitHealthAlarm, "pc: PC_STATS=s.txt: No space left on device\n", true},
        {"by itself, a health alarm and no data", Ending::by_itself, false, kExitNoData, "", true,
         true},
        {"cannot go on, a health alarm", Ending::cannot_go_on, false, kExitScriptEnded,
         "pc: the program waits for a key\n", true},
        {"by a signal, a health alarm", Ending::by_signal, false, exit_by_signal(SIGTERM), "",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int decided[2], err[2];
        ASSERT_EQ(::pipe(decided), 0);
        ASSERT_EQ(::pipe(err), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(decided[0]);
            ::close(err[0]);
            ::dup2(err[1], STDERR_FILENO);
            g_decided_fd = decided[1];
            run_child(c);
        }
        ::close(decided[1]);
        ::close(err[1]);
        const std::string status_decided = read_all(decided[0]);
        const std::string said = read_all(err[0]);
        ::close(decided[0]);
        ::close(err[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(status_decided, std::to_string(c.status));
        // An end by the machine exits with its own status; a run that ended
        // by itself exits as its program asked, until the way out applies
        // the decision (Machine::ending).
        EXPECT_EQ(WEXITSTATUS(status), c.ending == Ending::by_itself ? kProgramsOwn : c.status);
        EXPECT_EQ(said, c.said);
    }
}

TEST(ProgramEnd, NoSummaryAfterAClosedPipe) {
    // The summary's question is asked on the way out of a run that a closed
    // pipe ended, so the child answers it from there.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::atexit([] { std::_Exit(g_end.summary_wanted() ? 1 : 2); });
        if (!g_end.summary_wanted()) std::_Exit(3);
        g_end.by_signal(SIGPIPE, "SIGPIPE");
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 2) << "1: the summary is wanted after a closed pipe; 3: it is "
                                         "not wanted before any end";
}

}  // namespace
}  // namespace pc
