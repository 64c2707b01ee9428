// Terminal: raw input and its restoring on every way out, checked through a
// real pseudo-terminal with this test binary re-run as the child program;
// and reading keys from a pipe.
#include "pc/console/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc/end/end_signals.h"
#include "support/pty.h"

// Declared outside the namespaces, since inside them the name would mean another variable than the
// C library's.
extern char** environ;

namespace pc {
namespace {

// Set only in the environment of a re-run child; its value is the role that run_child() plays.
constexpr const char* kChildVariable = "PC_CONSOLE_TERMINAL_CHILD";
// The child says this after start(), so the parent knows when the raw settings can be examined.
constexpr const char* kReady = "<ready>";
// Escape sequences that reset the text attributes and show the cursor. The tests look for them as
// the sign that the terminal was given back.
constexpr const char* kReset = "\033[0m\033[?25h";

// Used for deadlines, as a change of the wall clock does not move it.
Nanos monotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return Nanos(ts.tv_sec) * kSecond + ts.tv_nsec;
}

// ---- The child side: runs before main() when the variable names a role.

void say(const std::string& text) {
    // One direct write with no stdio buffer, so the parent sees the line at once and a death by
    // signal cannot lose it.
    const std::string line = text + "\n";
    [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, line.data(), line.size());
}

// Sleeps until an end signal was recorded, as the machine's waits do.
int wait_for_end() {
    sigset_t ends, old;
    sigemptyset(&ends);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ends, sig);
    // The signals are blocked before the flag is tested. One that arrives between the test and the
    // sleep then stays pending, and sigsuspend lets it in as it goes to sleep; unblocked, it could
    // slip by there and the wait would never end.
    sigprocmask(SIG_BLOCK, &ends, &old);
    while (pending_end_signal() == 0) sigsuspend(&old);
    return pending_end_signal();
}

// Collects at least `count` codes, or what came within 10 s, and prints them as one line such as
// "<keys 13 19>". Giving up still prints, so the parent can show which keys were missing.
void echo_keys(Terminal& terminal, std::size_t count) {
    std::vector<std::uint8_t> codes;
    const Nanos give_up = monotonic() + 10 * kSecond;
    while (codes.size() < count && monotonic() < give_up) {
        terminal.read_keys(monotonic(), codes);
        // Wakes after 5 ms even with no input, because a lone Escape becomes a key by the passing
        // of time: read_keys() must be called again with a later time.
        pollfd p{STDIN_FILENO, POLLIN, 0};
        poll(&p, 1, 5);
    }
    std::string text = "<keys";
    for (std::uint8_t c : codes) text += " " + std::to_string(c);
    say(text + ">");
}

// Returns only for the role that ends by returning from main.
void run_child(const std::string& role) {
    // Some roles die by SIGSEGV, SIGBUS or SIGABRT on purpose, and should leave no core files
    // behind.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);

    // Static, so it outlives this function: in the "main" role run_child() returns, and the
    // terminal must stay raw until the process itself ends.
    static Terminal terminal;
    terminal.restore();  // nothing saved yet: must neither write nor change anything
    terminal.start();
    terminal.start();  // the second must not save the raw settings as the ones to restore
    say(kReady);

    if (role == "main" || role == "exit" || role == "abort") {
        // Held until the parent has looked at the raw settings.
        char go = 0;
        // Raw input hands over a single byte without a newline, so the parent's "g" is enough to
        // let the child go on.
        while (read(STDIN_FILENO, &go, 1) != 1) {
        }
        if (role == "exit") std::exit(7);
        if (role == "abort") std::abort();
        return;
    }
    // The usual shell form of a death by signal, here as a normal exit: SIGTERM is 15, so the
    // status is 143.
    if (role == "end") std::exit(128 + wait_for_end());
    // Never asks for the pending signal, so the first one cannot end this role by way of
    // wait_for_end().
    if (role == "ignore")
        for (;;) pause();
    if (role == "keys") {
        // Nine codes from seven keys: Enter, Ctrl-S, Ctrl-Q, DEL and Escape give one each, Up and
        // Alt+x two each.
        echo_keys(terminal, 9);
        std::exit(0);
    }
    if (role == "suspend") {
        terminal.suspend();
        say("<suspended>");
        char c = 0;
        // The terminal is in line mode while suspended, so nothing arrives until the parent types
        // a newline. Reading through that newline keeps it from turning up as a key after
        // resume().
        while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
        }
        terminal.resume();
        say("<resumed>");
        std::exit(128 + wait_for_end());
    }
    // A role that no branch knows ends here with a status that no test expects.
    std::_Exit(99);
}

// The initializer runs the child role before main(). Most roles never come back from it; "main"
// does, and the process then goes on into main() and returns from there.
[[maybe_unused]] const bool child_role_done = [] {
    if (const char* role = std::getenv(kChildVariable)) run_child(role);
    return true;
}();

// ---- The parent side.

struct Termios {
    // Compares the flag words and control characters one by one, because a memcmp of the whole
    // struct would also take in padding and fields the tests do not care about.
    termios t{};
    bool operator==(const Termios& o) const {
        return t.c_iflag == o.t.c_iflag && t.c_oflag == o.t.c_oflag && t.c_cflag == o.t.c_cflag &&
               t.c_lflag == o.t.c_lflag && std::memcmp(t.c_cc, o.t.c_cc, sizeof t.c_cc) == 0;
    }
};

std::string describe(const Termios& s) {
    char text[160];
    std::snprintf(text, sizeof text, "iflag %#o oflag %#o lflag %#o VMIN %d VTIME %d",
                  unsigned(s.t.c_iflag), unsigned(s.t.c_oflag), unsigned(s.t.c_lflag),
                  s.t.c_cc[VMIN], s.t.c_cc[VTIME]);
    return text;
}

// Spells out control bytes, so that printing a failure does not move the cursor or reset the
// terminal of whoever runs the tests.
std::string visible(const std::string& bytes) {
    std::string s;
    for (unsigned char c : bytes) {
        if (c == 27)
            s += "\\e";
        else if (c == '\r')
            s += "\\r";
        else if (c == '\n')
            s += "\\n";
        else if (c < 32 || c >= 127)
            s += "\\x" + std::to_string(c);
        else
            s += char(c);
    }
    return s;
}

// A pseudo-terminal with the child program on its slave side as the
// controlling terminal of a session of its own.
class PtyChild {
public:
    // Each early return leaves pid_ at -1, which started() reports as a failure; start_child()
    // checks that before anything else.
    explicit PtyChild(const std::string& role) {
        if (!pty_.ok()) return;
        const std::string& slave_name = pty_.slave();
        // O_NOCTTY keeps the pty from becoming the test's own controlling terminal, and O_CLOEXEC
        // keeps this descriptor out of the child. It stays open so that now() can still read the
        // settings after the child has ended.
        slave_ = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) return;

        // Cooked settings with a mark the raw mode changes (VTIME), so that
        // restoring must bring back the saved settings, not some default.
        termios t{};
        tcgetattr(slave_, &t);
        t.c_lflag |= ICANON | ECHO | IEXTEN | ISIG;
        t.c_iflag |= ICRNL | IXON;
        t.c_oflag |= OPOST | ONLCR;
        t.c_cc[VTIME] = 3;
        tcsetattr(slave_, TCSANOW, &t);
        // Read back after setting, so the later comparison is with what the terminal really took.
        tcgetattr(slave_, &before_.t);

        // Built before fork: the child may only make async-signal-safe calls.
        const std::string role_setting = std::string(kChildVariable) + "=" + role;
        // The child gets its role plus the parent's environment, without any older role and
        // without the GTEST_ variables, which could change how its test runner behaves.
        std::vector<std::string> env_strings = {role_setting};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "GTEST_", 6) != 0 &&
                std::strncmp(*e, kChildVariable, std::strlen(kChildVariable)) != 0)
                env_strings.push_back(*e);
        // Pointers are taken only once env_strings is complete, as adding another string could
        // move the earlier ones and leave the pointers dangling.
        std::vector<char*> env;
        for (std::string& s : env_strings) env.push_back(s.data());
        env.push_back(nullptr);
        // This filter excludes every test. When the "main" role reaches main(), the runner has
        // nothing to run and returns 0, and no test starts children again.
        std::string arg0 = "unit_console", arg1 = "--gtest_filter=-*";
        char* argv[] = {arg0.data(), arg1.data(), nullptr};

        pid_ = fork();
        if (pid_ == 0) {
            // Only a session leader without a controlling terminal can take one with TIOCSCTTY.
            // Without this, a typed Ctrl-C would not reach the child as SIGINT.
            setsid();
            const int s = open(slave_name.c_str(), O_RDWR);
            if (s < 0 || ioctl(s, TIOCSCTTY, 0) != 0) _exit(98);
            dup2(s, STDIN_FILENO);
            dup2(s, STDOUT_FILENO);
            // Starts the running test binary again, wherever it lies. The exit codes 98 and 97
            // tell a failed terminal setup from a failed exec.
            execve("/proc/self/exe", argv, env.data());
            _exit(97);
        }
    }

    ~PtyChild() {
        // Once the child is reaped its pid may belong to another process, so it must not be
        // signalled then.
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (slave_ >= 0) close(slave_);
    }
    // A copy would end the child and close its terminal twice.
    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const Termios& before() const { return before_; }
    const std::string& output() const { return output_; }

    Termios now() const {
        Termios s;
        tcgetattr(slave_, &s.t);
        return s;
    }

    // Bytes written to the master count as typed keys: they pass through the terminal's input
    // settings, so \x03 becomes SIGINT while ISIG is on.
    void type(const std::string& bytes) {
        [[maybe_unused]] ssize_t n = write(pty_.master(), bytes.data(), bytes.size());
    }

    // Reads the child's output until it holds `text` after position `from`.
    bool wait_for(const std::string& text, std::size_t from = 0) {
        const Nanos give_up = monotonic() + 10 * kSecond;
        // Looks at the output already collected before it reads more, so text that came earlier is
        // found at once.
        while (output_.find(text, from) == std::string::npos) {
            if (monotonic() > give_up) return false;
            drain(50);
        }
        return true;
    }

    // Waits for the child to end (draining its output meanwhile); false on timeout.
    bool wait_exit(int& status) {
        const Nanos give_up = monotonic() + 10 * kSecond;
        while (monotonic() < give_up) {
            // Checks without blocking and reads in between, since a child whose output nobody
            // takes could block in write and never end. The drain after reaping collects what was
            // written just before the end.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                drain(0);
                return true;
            }
            drain(10);
        }
        return false;
    }

private:
    // Does at most one poll and one read, so callers loop and keep the deadline themselves. A
    // failed read adds nothing.
    void drain(int timeout_ms) {
        pollfd p{pty_.master(), POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1) return;
        char buffer[1024];
        const ssize_t n = read(pty_.master(), buffer, sizeof buffer);
        if (n > 0) output_.append(buffer, std::size_t(n));
    }

    support::Pty pty_;
    int slave_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    Termios before_;
    std::string output_;
};

std::string describe_status(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("killed by signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Checks the settings the child's start() left on the terminal.
void expect_raw(const Termios& raw, const Termios& before, const char* when) {
    // ICRNL off lets Enter arrive as 13, and IXON off lets Ctrl-S and Ctrl-Q through as keys. ISIG
    // stays on so that Ctrl-C still raises SIGINT. VMIN 1 with VTIME 0 makes a read wait for one
    // byte, and replaces the 3 that PtyChild put in VTIME.
    const termios& t = raw.t;
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | IEXTEN), 0u)
        << when << ": ICANON, ECHO, IEXTEN not off: " << describe(raw);
    EXPECT_NE(t.c_lflag & ISIG, 0u) << when << ": ISIG not kept: " << describe(raw);
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON), 0u)
        << when << ": ICRNL, INLCR, IGNCR, IXON not off: " << describe(raw);
    EXPECT_EQ(t.c_oflag, before.t.c_oflag)
        << when << ": output settings changed: " << describe(raw);
    EXPECT_EQ(t.c_cc[VMIN], 1) << when;
    EXPECT_EQ(t.c_cc[VTIME], 0) << when;
}

// Starts the child and checks the common start: nothing written before
// start(), the ready line with "\n" shown as CR LF, and raw input.
::testing::AssertionResult start_child(PtyChild& child) {
    if (!child.started())
        return ::testing::AssertionFailure() << "could not start the child on a pty";
    // The child writes only "\n"; the CR in front shows that output processing is still on.
    if (!child.wait_for(std::string(kReady) + "\r\n"))
        return ::testing::AssertionFailure()
               << "no ready line; output: " << visible(child.output());
    if (child.output().find(kReady) != 0)
        return ::testing::AssertionFailure()
               << "restore() before start() wrote: " << visible(child.output());
    return ::testing::AssertionSuccess();
}

// A row with exit_status of 0 or more must end by a normal exit, and its signal is not looked at;
// -1 asks for death by exactly `signal`.
struct WayOut {
    const char* name;
    const char* role;
    void (*act)(PtyChild&);
    int exit_status;  // -1 when it dies by a signal
    int signal;
};

TEST(Terminal, SettingsComeBackOnEveryWayOut) {
    const std::vector<WayOut> cases = {
        {"return from main", "main", [](PtyChild& c) { c.type("g"); }, 0, 0},
        {"exit()", "exit", [](PtyChild& c) { c.type("g"); }, 7, 0},
        {"SIGTERM", "end", [](PtyChild& c) { kill(c.pid(), SIGTERM); }, 128 + SIGTERM, 0},
        {"SIGHUP", "end", [](PtyChild& c) { kill(c.pid(), SIGHUP); }, 128 + SIGHUP, 0},
        {"Ctrl-C typed (SIGINT)", "end", [](PtyChild& c) { c.type("\x03"); }, 128 + SIGINT, 0},
        {"second SIGTERM while the program does not look", "ignore",
         [](PtyChild& c) {
             // The second signal waits for the reset sequence, which shows that the first was
             // acted on. Sent back to back, two SIGTERMs could merge into one, as pending standard
             // signals do not queue.
             kill(c.pid(), SIGTERM);
             if (c.wait_for(kReset)) kill(c.pid(), SIGTERM);
         },
         128 + SIGTERM, 0},
        {"SIGINT then SIGHUP while the program does not look", "ignore",
         [](PtyChild& c) {
             // The status must come from the second signal: 128 + SIGHUP is 129, where SIGINT
             // would give 130.
             kill(c.pid(), SIGINT);
             if (c.wait_for(kReset)) kill(c.pid(), SIGHUP);
         },
         128 + SIGHUP, 0},
        {"SIGSEGV", "end", [](PtyChild& c) { kill(c.pid(), SIGSEGV); }, -1, SIGSEGV},
        {"SIGBUS", "end", [](PtyChild& c) { kill(c.pid(), SIGBUS); }, -1, SIGBUS},
        {"abort()", "abort", [](PtyChild& c) { c.type("g"); }, -1, SIGABRT},
    };
    for (const WayOut& c : cases) {
        SCOPED_TRACE(c.name);
        PtyChild child(c.role);
        ASSERT_TRUE(start_child(child));
        expect_raw(child.now(), child.before(), "after start");

        c.act(child);
        int status = 0;
        ASSERT_TRUE(child.wait_exit(status))
            << "the child did not end within 10 s; output: " << visible(child.output());
        // The wait status alone tells the two kinds of end apart: a child that exits with 128 + n
        // was not killed by signal n.
        if (c.exit_status >= 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit_status)
                << "expected exit status " << c.exit_status << ", found "
                << describe_status(status);
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
                << "expected death by " << strsignal(c.signal) << ", found "
                << describe_status(status);
        }
        EXPECT_EQ(child.now(), child.before())
            << "expected the saved settings back: " << describe(child.before()) << ", found "
            << describe(child.now());
        // The search starts after the ready marker, so only a reset written later counts.
        EXPECT_NE(child.output().find(kReset, std::strlen(kReady)), std::string::npos)
            << "expected attributes reset and cursor shown; output: " << visible(child.output());
    }
}

TEST(Terminal, KeysArriveRawWithoutEcho) {
    PtyChild child("keys");
    ASSERT_TRUE(start_child(child));
    // start_child() has waited for the ready line with its CR LF, so everything from this offset
    // on answers the typed keys.
    const std::size_t after_ready = child.output().size();
    // Enter, Ctrl-S, Ctrl-Q, DEL, Up, Alt+x, then a lone Escape left to time out.
    child.type("\r\x13\x11\x7f\x1b[A\x1bx\x1b");
    int status = 0;
    ASSERT_TRUE(child.wait_exit(status)) << "output: " << visible(child.output());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe_status(status);
    // Compared as a whole, so one echoed byte would fail it. DEL comes out as 8, Up as 0 72 and
    // Alt+x as 0 45; the reset at the child's exit follows the line.
    const std::string want = std::string("<keys 13 19 17 8 0 72 0 45 27>\r\n") + kReset;
    EXPECT_EQ(child.output().substr(after_ready), want)
        << "expected " << visible(want) << " (no echo), found "
        << visible(child.output().substr(after_ready));
}

TEST(Terminal, SuspendGivesTheTerminalBackAndResumeTakesItAgain) {
    PtyChild child("suspend");
    ASSERT_TRUE(start_child(child));
    ASSERT_TRUE(child.wait_for("<suspended>")) << "output: " << visible(child.output());
    EXPECT_EQ(child.now(), child.before())
        << "while suspended: expected " << describe(child.before()) << ", found "
        << describe(child.now());
    EXPECT_NE(child.output().find(kReset), std::string::npos) << "suspend did not reset the output";
    // The newline is needed, as the suspended terminal passes on whole lines only.
    child.type("go\n");
    ASSERT_TRUE(child.wait_for("<resumed>")) << "output: " << visible(child.output());
    expect_raw(child.now(), child.before(), "after resume");
    kill(child.pid(), SIGTERM);
    int status = 0;
    ASSERT_TRUE(child.wait_exit(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM)
        << describe_status(status);
    EXPECT_EQ(child.now(), child.before()) << "after SIGTERM: expected " << describe(child.before())
                                           << ", found " << describe(child.now());
}

// Standard input replaced by a pipe for the length of a test.
class PipeStdin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pipe(ends_), 0);
        // A duplicate keeps the real standard input alive while descriptor 0 points at the pipe;
        // TearDown() puts it back.
        saved_ = dup(STDIN_FILENO);
        ASSERT_GE(saved_, 0);
        ASSERT_GE(dup2(ends_[0], STDIN_FILENO), 0);
    }
    void TearDown() override {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
        close(ends_[0]);
        close_writer();
    }
    void send(const std::string& bytes) {
        ASSERT_EQ(write(ends_[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void close_writer() {
        if (ends_[1] >= 0) close(ends_[1]);
        // Marks the writer as closed, so that TearDown() after a test's own call does not close a
        // descriptor number that may have been reused.
        ends_[1] = -1;
    }

    int ends_[2] = {-1, -1};
    int saved_ = -1;
    Terminal terminal_;
};

std::string show(const std::vector<std::uint8_t>& codes) {
    std::string s = "{";
    for (std::size_t i = 0; i < codes.size(); ++i) s += (i ? " " : "") + std::to_string(codes[i]);
    return s + "}";
}

TEST_F(PipeStdin, ReadsAndDecodesUntilEndOfFile) {
    using Codes = std::vector<std::uint8_t>;
    Codes out;
    EXPECT_TRUE(terminal_.read_keys(0, out)) << "an open, empty pipe is not the end";
    EXPECT_EQ(out, Codes{}) << show(out);

    // Holds 'a', a Down arrow (0 80) and an Escape that may still begin a sequence. The Escape is
    // held back, and its deadline counts from the time passed to this read.
    send("a\x1b[B\x1b");
    EXPECT_TRUE(terminal_.read_keys(kMilli, out));
    EXPECT_EQ(out, (Codes{'a', 0, 80})) << show(out);
    EXPECT_EQ(terminal_.decoder_deadline(), kMilli + KeyDecoder::kEscapeTimeout);

    out.clear();
    // The exact deadline already counts as expired, so the Escape comes out as 27 with no new
    // input.
    EXPECT_TRUE(terminal_.read_keys(kMilli + KeyDecoder::kEscapeTimeout, out));
    EXPECT_EQ(out, Codes{27}) << "expected the lone Escape after its timeout, found " << show(out);

    out.clear();
    send("z\x1b");
    close_writer();
    // One call both delivers the last keys and reports the end, so a caller must take the codes
    // before acting on false. Nothing can follow the Escape any more, so it does not wait for its
    // timeout.
    EXPECT_FALSE(terminal_.read_keys(50 * kMilli, out)) << "expected the end of file";
    EXPECT_EQ(out, (Codes{'z', 27}))
        << "expected the pending Escape at once at the end, found " << show(out);
    out.clear();
    EXPECT_FALSE(terminal_.read_keys(60 * kMilli, out)) << "the end of file must stay";
    EXPECT_EQ(out, Codes{}) << show(out);
}

}  // namespace
}  // namespace pc
