// The end signals: an end asked for by the machine (a closed window) keeps
// the first reason, as the handlers do.
#include "pc/end/end_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace pc {
namespace {

std::string describe_status(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("killed by signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

TEST(EndSignals, RequestEndKeepsTheFirstReason) {
    // Runs in a child so that the recorded end does not leak into other tests.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int code = 0;
        if (pending_end_signal() != 0) code |= 1;
        request_end(SIGINT);
        if (pending_end_signal() != SIGINT) code |= 2;
        request_end(SIGTERM);
        if (pending_end_signal() != SIGINT) code |= 4;
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << describe_status(status);
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "an end was pending before any was asked";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "expected SIGINT after request_end(SIGINT)";
    EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "a second request replaced the first";
}

}  // namespace
}  // namespace pc
