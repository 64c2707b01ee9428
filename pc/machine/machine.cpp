// The assembled stand-in PC.
#include "pc/machine/machine.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "pc/console/key_queue.h"
#include "pc/console/terminal.h"
#include "pc/display/display.h"
#include "pc/display/sdl_window.h"
#include "pc/end/end_signals.h"
#include "pc/end/exit_status.h"
#include "pc/machine/byte_rate.h"
#include "pc/machine/command_hint.h"
#include "pc/machine/line_clock.h"
#include "pc/machine/operator_lines.h"
#include "pc/machine/output_files.h"
#include "pc/shell/command_interpreter.h"
#include "pc/trace/trace.h"
#include "pc/trace/transcript.h"
#include "pc/uart/uart8250.h"
#include "pc/video/png_writer.h"

extern char* program_invocation_short_name;

namespace pc {

namespace {

// A line status read that finds no data waits at most this long when no
// character is near, so the keyboard is still asked at least once a
// millisecond (a key that comes in the meantime ends the wait at once).
constexpr Nanos kIdleSlice = kMilli;
// A line status read sleeps only when the next character is at least this
// far off; nearer ones come sooner than a sleeping thread wakes up. For the
// same reason a character due within this much after a slice would end is
// waited for in the same sleep, not by asking again and again.
constexpr Nanos kShortestSleep = 500 * kMicro;
// The longest a wait sleeps before it looks after the lines again: the
// window's byte rate and a capture stay current while the program waits.
constexpr Nanos kLongestSleep = 100 * kMilli;
// The last part of a long wait, slept again on its own.
constexpr Nanos kFinalSleep = kMilli;
// The terminal is read at most this often from kbhit(): often enough for
// any typist, rare enough that a tight loop is not one system call a pass.
constexpr Nanos kTerminalReadInterval = 200 * kMicro;
// A virtual-time run that polls a finished line with nothing scripted left
// is given this many idle slices before it is declared stuck.
constexpr int kStuckSlices = 1000;
// A program that asks the keyboard this many times in a row, with no wait on
// purpose between, after the keyboard input has ended, waits for a key that
// cannot come (a paced loop such as orvane's trials delays between asks).
constexpr int kDeadKeyboardPolls = 2;

// A device that sends nothing for this long is said to be silent, once.
constexpr Nanos kSilenceNoted = 5 * kSecond;

const char* const kComName[2] = {"COM1", "COM2"};
const std::uint16_t kComBase[2] = {0x3F8, 0x2F8};


}  // namespace

struct Machine::Impl {
    Settings settings;
    std::unique_ptr<Clock> clock;
    std::array<std::unique_ptr<LineClock>, 2> line_clock;  // each open port's

    // The program waits on purpose (delay, getch).
    void waits_on_purpose() {
        for (auto& c : line_clock)
            if (c) c->waits();
    }
    Trace trace;
    Transcript transcript;
    Terminal terminal;
    KeyQueue keys;

    // Scripted keyboard.
    bool scripted = false;
    std::vector<ScriptedKey> script;  // keys only, in order
    std::size_t script_next = 0;
    Nanos script_break = kNever;  // the first scripted ctrl-c

    bool terminal_eof = false;
    Nanos next_terminal_read = 0;
    int idle_slices_without_keys = 0;
    Nanos next_line_wake = 0;  // a wait on purpose next wakes for a tty's input

    // Ports, opened on first use.
    std::array<std::unique_ptr<Uart8250>, 2> uart;
    std::array<std::atomic<std::uint64_t>, 2> received{};
    std::array<std::atomic<std::uint64_t>, 2> line_errors{};
    std::array<std::atomic<Nanos>, 2> line_char_time{};  // for the window's byte rate
    // A device that sends nothing: when it last sent, and whether its
    // silence was said.
    std::array<Nanos, 2> last_heard{};
    std::array<bool, 2> silence_said{};
    std::mutex source_mutex;
    std::array<std::string, 2> source;
    std::atomic<int> selected{1};

    // Graphics.
    GraphicsKit kit;
    std::unique_ptr<Display> display;
    int snapshots = 0;

    int wake_fd = -1;

    // PC_CAPTURE: the bytes of the first port opened, written out at least
    // once a second so that a crash loses no more than that.
    int capture_fd = -1;
    int capture_com = -1;
    std::vector<std::uint8_t> capture_buffer;
    Nanos capture_flushed = 0;

    void capture(std::uint8_t byte) {
        capture_buffer.push_back(byte);
        if (capture_buffer.size() >= (1u << 16) || (capture_buffer.size() % 256 == 0 && now() - capture_flushed > kSecond))
            flush_capture();
    }
    void flush_capture() {
        capture_flushed = now();
        std::size_t done = 0;
        while (done < capture_buffer.size()) {
            const ssize_t n = ::write(capture_fd, capture_buffer.data() + done, capture_buffer.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int error = n < 0 ? errno : ENOSPC;
                say("PC_CAPTURE=" + settings.capture_path + ": " + std::strerror(error) +
                    "; capture stopped, the file is incomplete");
                ::close(capture_fd);
                capture_fd = -1;
                incomplete = true;
                break;
            }
            done += std::size_t(n);
        }
        capture_buffer.clear();
    }
    std::uint64_t accesses = 0;
    bool shut_down = false;

    // PC_STATS, open from the start so that a path that cannot be written is
    // known before the run (and a FIFO's reader is held).
    int stats_fd = -1;

    // A file the user asked for was left incomplete (said on stderr when found).
    bool incomplete = false;
    // The status an end by the machine itself exits with (a signal, a
    // scripted run that cannot go on); -1 when the program ends by itself.
    int machine_status = -1;

    // getch() is waiting for a key.
    bool awaiting_key = false;
    // kbhit() calls in a row that found the keyboard gone and nothing queued.
    int dead_keyboard_polls = 0;

    Nanos now() const { return clock->now(); }

    // Keys can still come from a window when the terminal has none left.
    bool window_shown() const { return display && !settings.headless && kit.active(); }

    // --- ending -----------------------------------------------------------

    [[noreturn]] void end_by_signal(int sig, const char* why) {
        trace.event(now(), "end %s", why);
        machine_status = exit_by_signal(sig);
        std::exit(exit_by_signal(sig));
    }

    [[noreturn]] void end_script(const std::string& why) {
        say(why);
        trace.event(now(), "end script");
        machine_status = kExitScriptEnded;
        std::exit(kExitScriptEnded);
    }

    void check_end() {
        if (int sig = pending_end_signal()) {
            const char* abbrev = sigabbrev_np(sig);
            const std::string name = abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
            end_by_signal(sig, name.c_str());
        }
        if (script_break != kNever && now() >= script_break) end_by_signal(SIGINT, "scripted ctrl-c");
    }

    // --- keyboard ---------------------------------------------------------

    // When the next scripted key comes by time (kNever for none, and for a
    // key that waits for getch).
    Nanos next_script_key() const {
        if (script_next >= script.size() || script[script_next].on_wait) return kNever;
        return script[script_next].at;
    }

    void give_script_key() {
        const ScriptedKey& k = script[script_next++];
        if (k.codes.size() == 2 && k.codes[0] == 0) {
            keys.push_extended(k.codes[1]);
        } else {
            for (std::uint8_t c : k.codes) keys.push(c);
        }
    }

    void pump_script() {
        const Nanos t = now();
        while (script_next < script.size() && !script[script_next].on_wait && script[script_next].at <= t)
            give_script_key();
    }

    // getch found no key: a KEY@wait item is given now.
    bool give_key_on_wait() {
        if (!scripted || script_next >= script.size() || !script[script_next].on_wait) return false;
        give_script_key();
        return true;
    }

    void read_terminal() {
        if (terminal_eof) return;
        std::vector<std::uint8_t> codes;
        if (!terminal.read_keys(now(), codes)) terminal_eof = true;
        for (std::uint8_t c : codes) keys.push(c);
        // The input ended while getch() waits: the key can never come.
        if (terminal_eof && awaiting_key && keys.empty() && !window_shown())
            end_script("the keyboard input has ended, and the program waits for a key");
    }

    void pump_keys(bool rate_limited) {
        if (scripted) {
            pump_script();
            return;
        }
        if (rate_limited && !clock->is_virtual()) {
            const Nanos t = now();
            if (t < next_terminal_read) return;
            next_terminal_read = t + kTerminalReadInterval;
        }
        read_terminal();
    }

    // --- waiting ----------------------------------------------------------

    // Care of the lines while the program waits. In real time what completed
    // is applied too (catch_up), so that the window's byte rate and a capture
    // follow the line while the program waits on purpose; a wait for data
    // leaves that to the program's next look, which comes after the lateness
    // of the wake-up has been forgiven. Virtual time leaves it to the
    // program: a run that waits for a key scripted far ahead would otherwise
    // apply every character of the time it skips.
    void service_lines(bool catch_up) {
        catch_up = catch_up && !clock->is_virtual();
        for (int com = 0; com < 2; ++com) {
            if (!uart[com]) continue;
            const Nanos line_now = line_clock[com]->now();
            uart[com]->line().service(line_now);
            if (catch_up) uart[com]->catch_up(line_now);
            // Care of a tty can change its character time (it begins to follow
            // a fast device) without an access, so the pace hook has not run.
            line_clock[com]->set_char_time(uart[com]->line().char_time());
            report_line_problems(com);
            if (com == capture_com && capture_fd >= 0 && !capture_buffer.empty() &&
                now() - capture_flushed > kSecond)
                flush_capture();
        }
    }

    // A device that went away, a speed it refused: said once, on stderr.
    void report_line_problems(int com) {
        watch_silence(com);
        std::string problem = uart[com]->line().take_problem();
        if (problem.empty()) return;
        {
            // What backs the port may read differently now (a followed rate).
            std::lock_guard lock(source_mutex);
            source[com] = std::string(kComName[com]) + ": " + uart[com]->line().describe();
        }
        tell(com, problem);
    }

    void tell(int com, const std::string& text) {
        say(std::string(kComName[com]) + ": " + text);
        trace.event(now(), "problem %s %s", kComName[com], Trace::quote(text).c_str());
    }
    // For lines about a device's comings and goings.
    std::string moment_now() const { return moment(*clock, now()); }

    // A device that is there but sends nothing for a while is said to be
    // silent, once, and again when it sends.
    void watch_silence(int com) {
        if (settings.com[com].kind != PortSetting::Kind::tty || clock->is_virtual()) return;
        const Nanos t = now();
        if (uart[com]->line().wait_fd() < 0) {  // away: its loss and return are said
            last_heard[com] = t;
            silence_said[com] = false;
            return;
        }
        if (!silence_said[com] && t - last_heard[com] >= kSilenceNoted) {
            silence_said[com] = true;
            tell(com, "no byte for " + std::to_string(kSilenceNoted / kSecond) +
                          " s; is the source powered and sending? (" + moment_now() + ")");
        }
    }

    // A character came in (the event hook): a silence said ends.
    void heard(int com, Nanos at) {
        if (silence_said[com]) {
            silence_said[com] = false;
            char gap[32];
            std::snprintf(gap, sizeof gap, "%.1f", double(at - last_heard[com]) / double(kSecond));
            tell(com, std::string("bytes again, after ") + gap + " s without (" + moment_now() + ")");
        }
        last_heard[com] = std::max(last_heard[com], at);
    }

    // Waits until `deadline`, or until a key is waiting when wake_on_key.
    // for_data: the program polls for a character and looks again at once.
    void wait_until(Nanos deadline, bool wake_on_key, bool for_data = false) {
        for (;;) {
            check_end();
            service_lines(!for_data);
            pump_keys(false);
            if (wake_on_key && !keys.empty()) return;
            const Nanos t = now();
            if (t >= deadline) return;
            // A character that came in while the program polls for one ends
            // the pause: waiting on would let the next land on top of it.
            const Nanos due = for_data ? next_character() : kNever;
            if (due <= t && !clock->is_virtual()) return;

            Nanos until = deadline;
            if (wake_on_key && scripted) until = std::min(until, next_script_key());
            until = std::min(until, script_break);

            if (clock->is_virtual() && (until != kNever || scripted)) {
                if (until == kNever) return;  // nothing can ever happen; the caller decides
                clock->advance_to(until);
                continue;
            }
            if (!scripted) {
                const Nanos esc = terminal.decoder_deadline();
                if (esc != kNever && !clock->is_virtual()) until = std::min(until, esc);
            }

            std::array<pollfd, 8> fds{};
            nfds_t n = 0;
            fds[n++] = {wake_fd, POLLIN, 0};
            if (wake_on_key) fds[n++] = {keys.notify_fd(), POLLIN, 0};
            if (!scripted && !terminal_eof) fds[n++] = {terminal.input_fd(), POLLIN, 0};
            for (int com = 0; com < 2; ++com) {
                if (!uart[com]) continue;
                LineSource& line = uart[com]->line();
                int fd = line.wait_fd();
                // A wait on purpose takes in a device's characters at most
                // once a slice: often enough that they keep their arrival
                // times, not a wake-up for every one. A wait for data wakes
                // for the first that comes.
                if (fd >= 0 && (for_data || now() >= next_line_wake))
                    fds[n++] = {fd, POLLIN, 0};
                else if (fd >= 0 && !clock->is_virtual())
                    until = std::min(until, next_line_wake);
                // In real time the characters are applied when the program
                // looks (or at the next care of the lines): waking for each
                // one would cost a wake-up per character for nothing. Virtual
                // time steps from character to character.
                if (clock->is_virtual())
                    until = std::min(until, line_clock[com]->to_machine(line.next_event_time()));
            }
            if (for_data) until = std::min(until, due);
            // Lines need care now and then even when nothing comes (a device
            // that went away is looked for again), so no wait is endless.
            if (!clock->is_virtual()) {
                until = std::min(until, now() + kLongestSleep);
                // Waking from a long sleep is slow (the processor has gone
                // idle): a long wait ends with a short one, woken on time.
                if (until - now() > 2 * kFinalSleep) until -= kFinalSleep;
            }
            // Whoever follows the trace while the program waits sees it up to now.
            trace.flush();
            timespec ts{};
            timespec* timeout = nullptr;
            if (until != kNever && !clock->is_virtual()) {
                Nanos left = std::max<Nanos>(0, until - now());
                ts.tv_sec = left / kSecond;
                ts.tv_nsec = left % kSecond;
                timeout = &ts;
            }
            int r = ::ppoll(fds.data(), n, timeout, nullptr);
            if (!for_data) next_line_wake = now() + kIdleSlice;
            if (r > 0 && (fds[0].revents & POLLIN)) {
                std::uint64_t v;
                ssize_t ignored = ::read(wake_fd, &v, sizeof v);
                (void)ignored;
            }
            if (clock->is_virtual()) {
                // Virtual time with keys from the terminal: time stands still
                // while the operator thinks.
                if (wake_on_key) {
                    pump_keys(false);
                    if (!keys.empty()) return;
                    continue;
                }
                return;
            }
        }
    }

    // When the next character of any open line completes, in machine time.
    Nanos next_character() const {
        Nanos next = kNever;
        for (int com = 0; com < 2; ++com)
            if (uart[com]) next = std::min(next, line_clock[com]->to_machine(uart[com]->next_event_time()));
        return next;
    }

    // A line status read found no data: pause until the next character is
    // due, a key is waiting, or a millisecond has passed.
    void idle_wait(int com) {
        Uart8250& u = *uart[com];
        const Nanos t = now();
        LineClock& line_time = *line_clock[com];
        const Nanos next = line_time.to_machine(u.next_event_time());
        // Waking from a sleep takes tens of microseconds, sometimes hundreds:
        // a character due sooner than that is waited for by asking again.
        if (!clock->is_virtual() && next != kNever && next - t < kShortestSleep) return;
        const Nanos until = next != kNever && next - t <= kIdleSlice + kShortestSleep ? next : t + kIdleSlice;
        if (clock->is_virtual()) {
            pump_keys(false);
            const bool nothing_left = u.line().finished() && next_script_key() == kNever &&
                                      script_break == kNever && scripted;
            if (nothing_left && keys.empty()) {
                end_script(
                    "the program polls a line that will stay silent, and no scripted key is left "
                    "(PC_KEYS); nothing can happen any more");
            }
            if (nothing_left && ++idle_slices_without_keys > kStuckSlices) {
                end_script("the program polls a line that will stay silent and does not read the " +
                           std::to_string(keys.size()) +
                           (keys.size() == 1 ? " key" : " key codes") +
                           " waiting (PC_KEYS); nothing can happen any more");
            }
        }
        // A key already waiting gets no faster by waking: only a new one does.
        line_time.waits();
        wait_until(until, keys.empty(), true);
        // The pause should have ended when the first character came due: on
        // a tty that can be sooner than planned (it came in during the
        // pause, or the line began to follow a faster device).
        line_time.woke_late(std::min(until, line_time.to_machine(u.next_event_time())), now());
    }

    // --- ports ------------------------------------------------------------

    Uart8250& open_port(int com) {
        if (uart[com]) return *uart[com];
        std::string problem;
        TtyOptions tty;
        tty.moment = [this] { return moment_now(); };
        auto line = make_line(settings.com[com], LineFormat{}, &problem, tty);
        if (!problem.empty()) tell(com, problem);
        line_clock[com] = std::make_unique<LineClock>(*clock, line->is_simulated());
        auto u = std::make_unique<Uart8250>(*line_clock[com], std::move(line));
        line_clock[com]->set_char_time(u->line().char_time());
        line_char_time[com].store(u->line().char_time(), std::memory_order_relaxed);
        last_heard[com] = now();
        if (capture_fd >= 0 && capture_com < 0) capture_com = com;
        u->set_event_hook([this, com](const LineEvent& e) {
            received[com].fetch_add(1, std::memory_order_relaxed);
            heard(com, line_clock[com]->to_machine(e.at));
            if (com == capture_com && capture_fd >= 0 && e.kind != LineEventKind::brk) capture(e.value);
            const char* lost = e.lost_before ? " lost" : "";
            const Nanos at = line_clock[com]->to_machine(e.at);
            switch (e.kind) {
                case LineEventKind::byte:
                    trace.event(at, "rx %s 0x%02X%s", kComName[com], e.value, lost);
                    break;
                case LineEventKind::brk:
                    line_errors[com].fetch_add(1, std::memory_order_relaxed);
                    trace.event(at, "rx %s break%s", kComName[com], lost);
                    break;
                case LineEventKind::framing_error:
                case LineEventKind::parity_error:
                    line_errors[com].fetch_add(1, std::memory_order_relaxed);
                    trace.event(at, "rx %s %s 0x%02X%s", kComName[com],
                                e.kind == LineEventKind::framing_error ? "ferr" : "perr", e.value, lost);
                    break;
            }
            if (e.lost_before) line_errors[com].fetch_add(1, std::memory_order_relaxed);
        });
        u->set_pace_hook([this, com](Nanos pace) { line_clock[com]->set_char_time(pace); });
        u->set_format_hook([this, com, line = &u->line()](const LineFormat& f) {
            line_clock[com]->set_char_time(line->char_time());
            line_char_time[com].store(line->char_time(), std::memory_order_relaxed);
            trace.event(now(), "line %s %s", kComName[com], f.describe().c_str());
        });
        std::string what = u->line().describe();
        {
            std::lock_guard lock(source_mutex);
            source[com] = std::string(kComName[com]) + ": " + what;
        }
        char base[16];
        std::snprintf(base, sizeof base, "0x%03X", kComBase[com]);
        say(std::string(kComName[com]) + " (" + base + "): " + what);
        trace.event(now(), "port %s %s", kComName[com], Trace::quote(what).c_str());
        uart[com] = std::move(u);
        // A device waited for says so at once.
        report_line_problems(com);
        return *uart[com];
    }

    static int com_of(std::uint16_t port) {
        if ((port & ~7u) == 0x3F8) return 0;
        if ((port & ~7u) == 0x2F8) return 1;
        return -1;
    }

    // --- graphics ---------------------------------------------------------

    void take_snapshot() {
        if (settings.snapshot_path.empty()) return;
        auto picture = std::make_unique<Picture>();
        kit.copy_picture(*picture);
        const std::string path = snapshot_name(settings.snapshot_path, ++snapshots);
        std::string error;
        if (write_png(path, *picture, &error)) {
            trace.event(now(), "snapshot %s", Trace::quote(path).c_str());
        } else {
            say("PC_SNAPSHOT=" + settings.snapshot_path + ": " + error + "; the snapshot is not written");
            incomplete = true;
        }
    }

    WindowStatus window_status() {
        WindowStatus s;
        s.program = program_invocation_short_name ? program_invocation_short_name : "";
        const int com = selected.load(std::memory_order_relaxed);
        {
            std::lock_guard lock(source_mutex);
            s.source = source[com].empty() ? std::string(kComName[com]) + ": not opened" : source[com];
        }
        s.bytes_per_second = byte_rate(com);
        s.line_errors = line_errors[com].load(std::memory_order_relaxed);
        return s;
    }

    // Called on the window thread only: the rate is measured in wall time.
    double byte_rate(int com) {
        static thread_local ByteRate rate;
        static thread_local int rate_com = -1;
        if (rate_com != com) rate.reset();
        rate_com = com;
        const Nanos t = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
        return rate.update(t, received[com].load(std::memory_order_relaxed),
                           line_char_time[com].load(std::memory_order_relaxed));
    }

    // At exit: a port that saw overruns or breaks says how many, and when the last was.
    void report_line_errors() {
        for (int com = 0; com < 2; ++com) {
            if (!uart[com]) continue;
            const auto& st = uart[com]->stats();
            std::string text;
            const auto count = [&](std::uint64_t n, const char* one, const char* many, Nanos last) {
                if (n == 0) return;
                if (!text.empty()) text += "; ";
                text += std::to_string(n) + " " + (n == 1 ? one : many) + ", the last at " +
                        moment(*clock, line_clock[com]->to_machine(last));
            };
            count(st.overruns, "overrun", "overruns", st.last_overrun);
            count(st.breaks, "break", "breaks", st.last_break);
            if (!text.empty()) say(std::string(kComName[com]) + ": " + text);
        }
    }

    void write_stats() {
        if (stats_fd < 0) return;
        struct stat file{};
        if (::fstat(stats_fd, &file) == 0 && S_ISREG(file.st_mode)) {
            if (::ftruncate(stats_fd, 0) != 0) {
                stats_failed(errno);
                return;
            }
        }
        std::FILE* f = ::fdopen(stats_fd, "w");
        if (!f) {
            stats_failed(errno);
            return;
        }
        stats_fd = -1;
        const PresentStats p = sdl_present_stats();
        std::fprintf(f, "frames %llu\nmax_frame_latency_ms %.3f\nrefresh_hz %.1f\nrun_seconds %.6f\n",
                     static_cast<unsigned long long>(p.frames), p.max_latency_ms, p.refresh_hz,
                     double(now()) / double(kSecond));
        for (int com = 0; com < 2; ++com) {
            if (!uart[com]) continue;
            std::fprintf(f, "%s_forgiven_ms %.3f\n%s_largest_gap_ms %.3f\n", kComName[com],
                         double(line_clock[com]->forgiven()) / double(kMilli), kComName[com],
                         double(line_clock[com]->largest_gap()) / double(kMilli));
            const auto& st = uart[com]->stats();
            std::fprintf(f, "%s_received %llu\n%s_overruns %llu\n%s_breaks %llu\n%s_framing %llu\n",
                         kComName[com], static_cast<unsigned long long>(st.received), kComName[com],
                         static_cast<unsigned long long>(st.overruns), kComName[com],
                         static_cast<unsigned long long>(st.breaks), kComName[com],
                         static_cast<unsigned long long>(st.framing));
        }
        const bool written = std::fflush(f) == 0 && !std::ferror(f);
        const int error = errno;
        if (std::fclose(f) != 0 || !written) stats_failed(written ? errno : error);
    }

    void stats_failed(int error) {
        say("PC_STATS=" + settings.stats_path + ": " + std::strerror(error ? error : EIO) +
            "; the figures are incomplete");
        incomplete = true;
        if (stats_fd >= 0) ::close(stats_fd);
        stats_fd = -1;
    }

    Display& display_backend() {
        if (!display) {
            if (settings.headless) {
                display = make_headless_display();
            } else {
                WindowHooks hooks;
                hooks.status = [this] { return window_status(); };
                hooks.close_requested = [this] {
                    request_end(SIGINT);
                    std::uint64_t one = 1;
                    ssize_t ignored = ::write(wake_fd, &one, sizeof one);
                    (void)ignored;
                };
                display = make_sdl_window(kit, keys, std::move(hooks), settings.window_scale);
            }
        }
        return *display;
    }
};

Machine& Machine::get() {
    static Machine* machine = [] {
        auto impl = std::make_unique<Impl>();
        std::string error;
        auto settings = read_settings([](const char* name) { return std::getenv(name); }, &error);
        if (!settings || !check_port_files(*settings, &error)) {
            say(error);
            std::exit(kExitBadSetting);
        }
        impl->settings = std::move(*settings);
        // The files named are checked together before any is opened.
        if (const std::string problem = check_files(impl->settings); !problem.empty()) {
            say(problem);
            std::exit(kExitBadSetting);
        }
        const Settings& s = impl->settings;
        // What this start made, taken away again when a later file fails.
        std::vector<std::string> made;
        const auto refuse = [&made](const std::string& message) {
            say(message);
            for (const auto& path : made) ::unlink(path.c_str());
            std::exit(kExitBadSetting);
        };
        if (!s.capture_path.empty()) {
            // A capture is an experiment's data: never written over.
            std::string reason;
            impl->capture_fd = open_output(s.capture_path, O_CREAT | O_EXCL, &reason);
            const int open_error = errno;
            if (impl->capture_fd < 0) {
                refuse("PC_CAPTURE=" + s.capture_path + ": " + reason +
                       (open_error == EEXIST ? " (a capture never overwrites a file; remove it or name a new one)" : ""));
            }
            made.push_back(s.capture_path);
        }
        if (!s.stats_path.empty()) {
            std::string reason;
            bool created = false;
            impl->stats_fd = open_output(s.stats_path, O_CREAT, &reason, &created);
            if (impl->stats_fd < 0) refuse("PC_STATS=" + s.stats_path + ": " + reason);
            if (created) made.push_back(s.stats_path);
        }
        if (!s.trace_path.empty() && !impl->trace.open(s.trace_path, &error)) {
            refuse("PC_TRACE=" + error);
        }
        impl->clock = impl->settings.virtual_clock ? make_virtual_clock(impl->settings.call_cost)
                                                   : make_real_clock();
        if (!impl->settings.transcript_path.empty() &&
            !impl->transcript.open(impl->settings.transcript_path, *impl->clock, &error)) {
            say("PC_TRANSCRIPT: " + error);
            std::exit(kExitBadSetting);
        }
        if (impl->settings.keys) {
            impl->scripted = true;
            for (auto& k : *impl->settings.keys) {
                if (k.is_break) {
                    impl->script_break = std::min(impl->script_break, k.at);
                } else {
                    impl->script.push_back(k);
                }
            }
        }
        impl->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        // Output shows at once, as on the PC's console; where it leaves the
        // cursor is followed, so that our own lines start on a line of their
        // own, and the transcript records the console's lines.
        std::function<void(std::string_view)> console_lines;
        if (impl->transcript.enabled())
            console_lines = [t = &impl->transcript](std::string_view text) { t->console(text); };
        if (!follow_stdout(std::move(console_lines)) && impl->transcript.enabled())
            say("PC_TRANSCRIPT: the console's lines cannot be followed; only the screen's texts are recorded");
        // Sleep as exactly as the kernel allows: paced runs depend on it.
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        impl->terminal.start();
        auto* m = new Machine(std::move(impl));  // lives until the process ends
        std::atexit([] { Machine::get().shutdown(); });
        m->impl_->trace.event(0, "start %s", program_invocation_short_name);
        return m;
    }();
    return *machine;
}

Machine::Machine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Machine::~Machine() = default;

void Machine::call() {
    impl_->clock->charge_call();
    impl_->check_end();
}

Nanos Machine::now() const { return impl_->now(); }
Trace& Machine::trace() { return impl_->trace; }
Transcript& Machine::transcript() { return impl_->transcript; }

std::uint8_t Machine::port_in(std::uint16_t port) {
    call();
    auto& m = *impl_;
    const int com = Impl::com_of(port);
    std::uint8_t value = 0xFF;
    if (com >= 0) {
        Uart8250& u = m.open_port(com);
        m.selected.store(com, std::memory_order_relaxed);
        const int offset = port & 7;
        // A status read that finds data reads the registers as that look
        // found them: a second look would let another character land.
        if (offset == 5 && u.data_ready()) {
            value = u.read_registers(offset);
        } else {
            if (offset == 5) m.idle_wait(com);
            value = u.read(offset);
        }
        if (offset == 0 && !u.divisor_latch_open()) m.line_clock[com]->taken(u.next_event_time());
        // A loop that never waits still hears of a device's problems (the
        // line clock hears of a new character time through the pace hook).
        if ((++m.accesses & 0x3FF) == 0) m.report_line_problems(com);
    }
    if (m.trace.enabled()) m.trace.event(m.now(), "in 0x%03X 0x%02X", port, value);
    return value;
}

void Machine::port_out(std::uint16_t port, std::uint8_t value) {
    call();
    auto& m = *impl_;
    if (m.trace.enabled()) m.trace.event(m.now(), "out 0x%03X 0x%02X", port, value);
    const int com = Impl::com_of(port);
    if (com < 0) return;
    Uart8250& u = m.open_port(com);
    m.selected.store(com, std::memory_order_relaxed);
    u.write(port & 7, value);
}

bool Machine::kbhit() {
    call();
    auto& m = *impl_;
    m.idle_slices_without_keys = 0;
    m.transcript.settle();
    m.pump_keys(true);
    const bool waiting = !m.keys.empty();
    if (waiting) m.trace.event(m.now(), "kbhit 1");
    // Asked again and again, with no wait between, for keys that cannot come:
    // the loop can never end by a key.
    if (!waiting && !m.scripted && m.terminal_eof && !m.window_shown() &&
        ++m.dead_keyboard_polls >= kDeadKeyboardPolls)
        m.end_script("the keyboard input has ended, and the program polls it for a key");
    return waiting;
}

std::uint8_t Machine::getch() {
    call();
    auto& m = *impl_;
    m.idle_slices_without_keys = 0;
    m.transcript.settle();
    m.waits_on_purpose();
    for (;;) {
        m.pump_keys(false);
        if (auto code = m.keys.pop()) {
            m.trace.event(m.now(), "getch %u", unsigned(*code));
            return *code;
        }
        if (m.give_key_on_wait()) continue;
        if (m.scripted && m.next_script_key() == kNever && m.script_break == kNever) {
            m.end_script("the scripted keyboard (PC_KEYS) has no key left, and the program waits for one");
        }
        if (!m.scripted && m.terminal_eof && !m.window_shown()) {
            m.end_script("the keyboard input has ended, and the program waits for a key");
        }
        m.awaiting_key = true;
        m.wait_until(kNever, true);
        m.awaiting_key = false;
    }
}

void Machine::delay(std::uint16_t ms) {
    call();
    auto& m = *impl_;
    m.trace.event(m.now(), "delay %u", unsigned(ms));
    m.transcript.settle();
    m.waits_on_purpose();
    m.dead_keyboard_polls = 0;
    if (ms == 0) return;
    m.wait_until(m.now() + Nanos(ms) * kMilli, false);
}

void Machine::clear_screen() {
    call();
    impl_->trace.event(now(), "clrscr");
    impl_->terminal.clear_screen();
    note_screen_cleared();
}

void Machine::text_window(int left, int top, int right, int bottom) {
    call();
    impl_->trace.event(now(), "window %d %d %d %d", left, top, right, bottom);
    impl_->terminal.full_window();
}

void Machine::normal_video() {
    call();
    impl_->trace.event(now(), "normvideo");
    impl_->terminal.normal_attribute();
}

void Machine::run_command(const char* command) {
    call();
    auto& m = *impl_;
    const std::string cmd = command ? command : "";
    m.trace.event(m.now(), "system %s", Trace::quote(cmd).c_str());
    const char* comspec = std::getenv("COMSPEC");
    if (!comspec) {
        PortControl ports;
        ports.current = [&m](int com) { return m.open_port(com - 1).format(); };
        ports.set = [&m](int com, const LineFormat& f) { m.open_port(com - 1).set_line_params(f); };
        std::string out;
        int status = run_builtin_command(cmd, ports, out);
        std::fwrite(out.data(), 1, out.size(), stdout);
        m.trace.event(m.now(), "system done %d", status);
        return;
    }
    if (!*comspec) {
        m.trace.event(m.now(), "system skipped");
        return;
    }
    m.terminal.suspend();
    const bool started = run_external_interpreter(comspec, cmd);
    m.terminal.resume();
    m.trace.event(m.now(), started ? "system done" : "system not started");
}

GraphicsKit& Machine::kit() { return impl_->kit; }

bool Machine::enter_graphics() {
    auto& m = *impl_;
    std::string why;
    if (!m.display_backend().open(&why)) {
        m.trace.event(m.now(), "graphics unavailable %s", Trace::quote(why).c_str());
        say("graphics cannot be entered: " + why + "; to run without a window and keep the picture: " +
            headless_command(own_command_line(), m.settings.snapshot_path));
        return false;
    }
    m.kit.enter();
    m.trace.event(m.now(), "graphics on 640x480x16 %s", m.settings.headless ? "headless" : "window");
    return true;
}

void Machine::leave_graphics(const char* how) {
    auto& m = *impl_;
    if (!m.kit.active()) return;
    m.kit.leave();
    m.take_snapshot();
    if (m.display) m.display->close();
    m.terminal.clear_screen();
    note_screen_cleared();
    m.trace.event(m.now(), "text mode after %s", how);
}

void Machine::shutdown() {
    auto& m = *impl_;
    if (m.shut_down) return;
    m.shut_down = true;
    std::fflush(stdout);
    if (m.kit.active()) m.take_snapshot();
    if (m.display) m.display->close();
    m.trace.event(m.now(), "exit");
    m.trace.close();
    m.transcript.close();
    if (!m.trace.failure().empty()) {
        say("PC_TRACE=" + m.settings.trace_path + ": " + m.trace.failure() + "; the trace is incomplete");
        m.incomplete = true;
    }
    if (m.capture_fd >= 0) {
        m.flush_capture();
        if (m.capture_fd >= 0 && ::close(m.capture_fd) != 0) {
            say("PC_CAPTURE=" + m.settings.capture_path + ": " + std::strerror(errno) + "; the file is incomplete");
            m.incomplete = true;
        }
        m.capture_fd = -1;
    }
    m.write_stats();
    // A program that ends on a closed pipe ends quietly, as a filter does.
    if (m.machine_status != kExitBrokenPipe) m.report_line_errors();
    m.terminal.restore();
    // A run that ended by itself ends with a status of its own when a file
    // it was asked to write is incomplete; an end by a signal or a scripted
    // run that cannot go on keeps its status (the message says what was lost).
    if (m.incomplete && m.machine_status < 0) {
        std::fflush(nullptr);
        ::_exit(kExitIncomplete);
    }
}

}  // namespace pc
