// The wait loop.
#include "pc/wait/wait_loop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "pc/clock/job_stops.h"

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
// How often until_ready asks again.
constexpr Nanos kReadyAsked = 100 * kMilli;

}  // namespace

WaitLoop::WaitLoop(Clock& clock, std::span<const std::unique_ptr<SerialPort>, 2> ports,
                   KeyboardSource& keyboard, KeyQueue& keys, Trace& trace, ProgramEnd& end,
                   Sleep sleep)
    : clock_(clock),
      ports_(ports),
      keyboard_(keyboard),
      keys_(keys),
      trace_(trace),
      end_(end),
      sleep_(std::move(sleep)) {
    if (!sleep_)
        sleep_ = [](pollfd* fds, nfds_t n, const timespec* timeout) {
            return ::ppoll(fds, n, timeout, nullptr);
        };
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

WaitLoop::~WaitLoop() {
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void WaitLoop::wake() {
    std::uint64_t one = 1;
    ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
    (void)ignored;
}

// Care of the lines while the program waits. In real time what completed is
// applied too (apply_completed), so that the window's byte rate and a capture
// follow the line while the program waits on purpose; a wait for data leaves
// that to the program's next look, which comes after the lateness of the
// wake-up has been forgiven. Virtual time leaves it to the program: a run
// that waits for a key scripted far ahead would otherwise apply every
// character of the time it skips.
void WaitLoop::look_after(bool apply_completed) {
    const bool catch_up = apply_completed && !clock_.is_virtual();
    for (const auto& port : ports_)
        if (port) port->look_after(catch_up);
    if (care_) care_();
}

void WaitLoop::wait_until(Nanos deadline, WaitEnds ends) {
    const bool wake_on_key = ends.key;
    const bool for_data = ends.data;
    const bool scripted = keyboard_.scripted();
    const std::uint64_t continued = times_continued();
    // A wait for data comes straight from the status read that found none,
    // which has just looked after its port: the lines are cared for after
    // each sleep. The terminal is read when the sleep found it readable
    // (its descriptor is in every sleep, so a key typed meanwhile ends it),
    // or when an escape sequence's deadline has come: asked at every
    // wake-up, it cost a system call for nothing.
    bool first = true;
    bool input_ready = false;
    for (;;) {
        check_end();
        // Stopped by job control past the deadline: the wait ends before the
        // lines are cared for again, so that the caller first forgives what
        // it overslept, and what a tty's driver held meanwhile is taken in at
        // the time the lines keep. Taken in first, it would be stamped the
        // whole stop late and go out at the line's pace, not as fast as the
        // program takes it. (An ordinary late wake-up keeps its stamps: they
        // are what the device's rate is judged by.)
        if (!clock_.is_virtual() && times_continued() != continued && now() >= deadline) return;
        if (!(first && for_data)) look_after(!for_data);
        const Nanos t = now();
        if (scripted || input_ready || keyboard_.decoder_deadline() <= t) keyboard_.pump();
        first = input_ready = false;
        if (wake_on_key && !keys_.empty()) return;
        if (t >= deadline) return;
        // What each open port asks of this sleep. A character that came in
        // while the program polls for one ends the pause: waiting on would
        // let the next land on top of it.
        const PortWait port_wait{
            .data = for_data, .gathering = ends.gather, .take_in_from = next_line_wake_};
        std::array<PortAsk, 2> asks{};
        for (int com = 0; com < 2; ++com) {
            if (const auto& port = ports_[com]) asks[com] = port->ask(port_wait, t);
            if (asks[com].character_ends_wait && asks[com].wake_by <= t && !clock_.is_virtual())
                return;
        }

        Nanos until = deadline;
        if (wake_on_key && scripted) until = std::min(until, keyboard_.next_key_time());
        until = std::min({until, keyboard_.break_time(), end_.stop_time()});

        if (clock_.is_virtual() && (until != kNever || scripted)) {
            if (until == kNever) return;  // nothing can ever happen; the caller decides
            clock_.advance_to(until);
            continue;
        }
        if (!scripted) {
            const Nanos esc = keyboard_.decoder_deadline();
            if (esc != kNever && !clock_.is_virtual()) until = std::min(until, esc);
        }

        std::array<pollfd, 8> fds{};
        nfds_t n = 0;
        fds[n++] = {wake_fd_, POLLIN, 0};
        if (wake_on_key) fds[n++] = {keys_.notify_fd(), POLLIN, 0};
        const int input = keyboard_.input_fd();
        const nfds_t input_at = n;
        if (input >= 0) fds[n++] = {input, POLLIN, 0};
        for (const PortAsk& ask : asks) {
            if (ask.fd >= 0) fds[n++] = {ask.fd, POLLIN, 0};
            until = std::min(until, ask.wake_by);
        }
        // Lines need care now and then even when nothing comes (a device
        // that went away is looked for again), so no wait is endless.
        if (!clock_.is_virtual()) {
            until = std::min(until, now() + kLongestSleep);
            // Waking from a long sleep is slow (the processor has gone
            // idle): a long wait ends with a short one, woken on time. A
            // gathering pause has no time to keep: its lateness is made up.
            if (!ends.gather && until - now() > 2 * kFinalSleep) until -= kFinalSleep;
        }
        // Whoever follows the trace while the program waits sees it up to now.
        trace_.flush();
        timespec ts{};
        timespec* timeout = nullptr;
        if (until != kNever && !clock_.is_virtual()) {
            Nanos left = std::max<Nanos>(0, until - now());
            ts.tv_sec = left / kSecond;
            ts.tv_nsec = left % kSecond;
            timeout = &ts;
        }
        int r = sleep_(fds.data(), n, timeout);
        input_ready = r > 0 && input >= 0 && fds[input_at].revents != 0;
        if (input >= 0 && !input_ready) keyboard_.input_idle();
        if (!for_data) next_line_wake_ = now() + kIdleSlice;
        if (r > 0 && (fds[0].revents & POLLIN)) {
            std::uint64_t v;
            ssize_t ignored = ::read(wake_fd_, &v, sizeof v);
            (void)ignored;
        }
        if (clock_.is_virtual()) {
            // Virtual time with keys from the terminal: time stands still
            // while the operator thinks.
            if (wake_on_key) {
                keyboard_.pump();
                if (!keys_.empty()) return;
                continue;
            }
            return;
        }
    }
}

void WaitLoop::pause_until(Nanos deadline) {
    if (clock_.is_virtual()) {
        wait_until(deadline, {});
        return;
    }
    if (deadline - now() > kSpunPart) wait_until(deadline - kSpunPart, {});
    // The lines are looked after again once the pause is over; a fifth of
    // a millisecond holds nothing a port would lose by it.
    while (now() < deadline) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

void WaitLoop::until_ready(const std::function<bool()>& ready) {
    while (!ready()) {
        wait_until(now() + kReadyAsked, {});
        if (clock_.is_virtual()) {
            const timespec asked{0, long(kReadyAsked)};
            ::nanosleep(&asked, nullptr);
        }
    }
}

void WaitLoop::idle_wait(SerialPort& port) {
    const Nanos t = now();
    const Nanos next = port.next_character();
    // A pause shorter than a sleep's wake-up would gather nothing.
    Nanos gather = clock_.is_virtual() ? 0 : port.gathers_for();
    if (gather < kShortestSleep) gather = 0;
    // Waking from a sleep takes tens of microseconds, sometimes hundreds:
    // a character due sooner than that is waited for by asking again, unless
    // the line gathers (it is then handed over after the pause, in its turn).
    // A character due by the machine's clock is one the line holds back only
    // because it forgave a stall: it is handed over as fast as the program
    // takes it, and a pause then would only leave the line further behind.
    if (!clock_.is_virtual() && next != kNever &&
        (next <= t || (gather == 0 && next - t < kShortestSleep)))
        return;
    Nanos until = next != kNever && next - t <= kIdleSlice + kShortestSleep ? next : t + kIdleSlice;
    until = std::max(until, t + gather);
    if (clock_.is_virtual()) keyboard_.line_polled_in_virtual_time(port.line().finished());
    // A key already waiting gets no faster by waking: only a new one does.
    port.waits_on_purpose();
    wait_until(until, {.key = keys_.empty(), .data = true, .gather = gather > 0});
    port.pause_ended(until, now());
}

}  // namespace pc
