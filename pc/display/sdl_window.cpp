// The SDL2 window back end: one thread owns every SDL call, presents the
// kit's picture paced by the display's refresh, and turns key presses into
// PC key codes.
#include "pc/display/sdl_window.h"

#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "pc/display/frame_pacer.h"
#include "pc/display/picture_blit.h"
#include "pc/display/sdl_keys.h"
#include "pc/display/x11_canvas.h"
#include "pc/display/x11_errors.h"
#include "pc/text/shown.h"

namespace pc {
namespace {

// The window keeps wall time of its own, apart from the machine's pc::Clock.
using Steady = std::chrono::steady_clock;

// Text that a handled Alt combination also produces may arrive a little
// later (an input method delivers it asynchronously); it is dropped only
// within this time.
constexpr auto kSwallowWindow = std::chrono::milliseconds(100);
constexpr int kDefaultRefreshHz = 60;

std::string one_line(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

Failure sdl_failure(const char* what) {
    std::string error = SDL_GetError();
    if (error.empty()) error = "unknown error";
    return fail(one_line(std::string(what) + ": " + error));
}

bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// The display the window was to go to, as the environment names it:
// "DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0", or both.
std::string display_names() {
    std::string names;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        if (!names.empty()) names += " or ";
        names += std::string(name) + "=" + shown(value);
    }
    return names;
}

template <auto Destroy>
struct SdlDeleter {
    template <typename T>
    void operator()(T* p) const {
        Destroy(p);
    }
};
using WindowPtr = std::unique_ptr<SDL_Window, SdlDeleter<SDL_DestroyWindow>>;

// SDL's video subsystem for the lifetime of one window thread.
struct SdlVideo {
    bool up = false;
    bool dead = false;  // its X connection broke: SDL would wait on it for ever
    SdlVideo() { up = SDL_Init(SDL_INIT_VIDEO) == 0; }
    ~SdlVideo() {
        if (!dead) SDL_Quit();
    }
    SdlVideo(const SdlVideo&) = delete;
    SdlVideo& operator=(const SdlVideo&) = delete;
};

void set_hints() {
    // Only a real desktop will do: without it SDL would fall back to an
    // off-screen driver and "open" a window nobody sees. A user's own
    // SDL_VIDEODRIVER still wins over this hint.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
    // The program handles Ctrl-C and termination itself.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A window, not a game: keep the desktop compositing, the screensaver
    // and the keyboard as they are.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_GRAB_KEYBOARD, "0");
    // Closing the window is reported once, as a window event.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // A 640 x 480 picture needs no GPU: the window's own surface, sent to
    // the X server in the rectangles that changed, costs a fraction of what
    // a renderer spends presenting the whole frame (and of what a software
    // OpenGL, as on a desktop without a GPU or a virtual X server, spends on
    // its many threads). Without this hint the surface would still be shown
    // through a GL texture.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
}

// Wakes the window thread out of its wait: at a change of an idle picture,
// and to close. The drawing thread's side is one write to an eventfd, where
// an event sent through SDL would cost it a round trip to the X server (some
// 100 us, too much for a thread that also polls a serial port).
class WakeNotice {
public:
    WakeNotice() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~WakeNotice() {
        if (fd_ >= 0) ::close(fd_);
    }
    WakeNotice(const WakeNotice&) = delete;
    WakeNotice& operator=(const WakeNotice&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void wake() const {
        const std::uint64_t one = 1;
        // Fails only when the count is already huge: the waiter wakes anyway.
        if (::write(fd_, &one, sizeof one) < 0) return;
    }
    // Called once the wait saw the notice.
    void clear() const {
        std::uint64_t count = 0;
        if (::read(fd_, &count, sizeof count) < 0) return;
    }

private:
    int fd_;
};

}  // namespace

class SdlWindow final : public Display {
public:
    SdlWindow(const GraphicsKit& kit, KeyQueue& keys, WindowHooks hooks, int scale)
        : kit_(kit), keys_(keys), hooks_(std::move(hooks)), scale_(std::max(1, scale)) {}
    ~SdlWindow() override { close(); }
    SdlWindow(const SdlWindow&) = delete;
    SdlWindow& operator=(const SdlWindow&) = delete;

    Status open() override;
    void close() override;
    PresentStats present_stats() const override {
        std::lock_guard lock(stats_mutex_);
        return stats_;
    }

private:
    // Everything below runs on the window thread.
    void run(std::promise<Status> started);
    Status start_up();
    void event_loop();
    void handle(const SDL_Event& event);
    void handle_key(const SDL_KeyboardEvent& key);
    void handle_text(const char* utf8);
    // Handles every event that came in: pumped once, then taken from SDL's queue.
    void handle_events();
    // Sleeps until `until`, an event on the window's connection (`x_fd`, -1
    // where there is none to wait on) or the wake notice, whichever comes first.
    void wait(Steady::time_point until, int x_fd);
    // Shows what changed since the last frame; everything when `all`.
    // false when the window has no surface to draw on.
    bool present(bool all);
    void refresh_title();

    const GraphicsKit& kit_;
    KeyQueue& keys_;
    WindowHooks hooks_;
    int scale_ = 1;  // the window opens at this many times 640 x 480
    mutable std::mutex stats_mutex_;
    PresentStats stats_;  // under stats_mutex_
    std::thread thread_;
    std::atomic<bool> stop_{false};

    // Made and dropped by the window thread; close() wakes it through it.
    std::mutex waker_mutex_;
    std::unique_ptr<WakeNotice> waker_;  // under waker_mutex_

    // Window thread state.
    WindowPtr window_;
    std::unique_ptr<X11Canvas> canvas_;  // where there is none, SDL's window surface
    std::unique_ptr<PictureCopy> copy_;  // the kit's picture as last copied
    std::optional<std::array<std::uint8_t, 16>> shown_palette_;  // on the surface
    PictureBlit blit_;
    std::string title_;
    int refresh_hz_ = kDefaultRefreshHz;
    bool dirty_ = true;  // to be drawn again in full, even without a change
    std::deque<std::pair<char, Steady::time_point>> swallow_;
};

Status SdlWindow::open() {
    if (thread_.joinable()) {
        if (!stop_.load()) return {};
        // A close asked for from the window thread: that thread is ending.
        if (thread_.get_id() == std::this_thread::get_id()) return fail("the window is closing");
        thread_.join();
    }
    if (!env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY"))
        return fail("no display: DISPLAY is not set");

    std::promise<Status> started;
    std::future<Status> outcome = started.get_future();
    stop_.store(false);
    try {
        thread_ = std::thread(&SdlWindow::run, this, std::move(started));
    } catch (const std::system_error& e) {
        return fail(one_line(std::string("cannot start the window thread: ") + e.what()));
    }
    Status up = outcome.get();
    if (!up) thread_.join();
    return up;
}

void SdlWindow::close() {
    if (!thread_.joinable()) return;
    stop_.store(true);
    // From a hook on the window thread itself the loop just ends; whoever
    // closes next (or the destructor) joins it.
    if (thread_.get_id() == std::this_thread::get_id()) return;
    // An idle window thread sleeps until its title is due.
    {
        std::lock_guard lock(waker_mutex_);
        if (waker_) waker_->wake();
    }
    thread_.join();
}

void SdlWindow::run(std::promise<Status> started) {
    // This thread runs at the program's own priority: the program's thread
    // sleeps between the slices a status read gathers, and a window thread
    // of lower priority gets next to no processor on a busy desktop, which
    // freezes the picture exactly when a fast source fills it.
    // Named, so that a profile or `top -H` tells it from the program's thread.
    pthread_setname_np(pthread_self(), "pc-window");
    set_hints();
    let_stale_wakeups_pass();  // before SDL's video starts (x11_errors.h)
    SdlVideo video;
    if (!video.up) {
        started.set_value(sdl_failure(("cannot start SDL video on " + display_names()).c_str()));
        return;
    }
    Status up = start_up();
    const bool shown = up.ok();
    started.set_value(std::move(up));
    if (shown) event_loop();
    kit_.set_change_listener({});
    {
        std::lock_guard lock(waker_mutex_);
        waker_.reset();
    }
    canvas_.reset();
    // On a connection that broke, destroying the window would wait for ever
    // for the server's word that it is gone: it is left, as is SDL's video,
    // to the program's end.
    if (window_connection_dead()) {
        (void)window_.release();
        video.dead = true;
    }
    window_.reset();
}

Status SdlWindow::start_up() {
    swallow_.clear();
    title_ = hooks_.status ? window_title(hooks_.status()) : std::string("graphics");
    // The asked-for scale, or the largest whole one below it that the
    // screen has room for.
    int scale = scale_;
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0)
        scale = std::clamp(std::min(usable.w / kScreenWidth, usable.h / kScreenHeight), 1, scale);
    window_.reset(SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                   kScreenWidth * scale, kScreenHeight * scale,
                                   SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN));
    if (!window_) return sdl_failure("cannot create the window");
    // Below 1:1 most of a histogram's grid lines would vanish.
    SDL_SetWindowMinimumSize(window_.get(), kScreenWidth, kScreenHeight);
    watch_window_connection(window_.get());  // x11_errors.h
    canvas_ = X11Canvas::make(window_.get());
    if (!canvas_ && !SDL_GetWindowSurface(window_.get()))
        return sdl_failure("cannot get the window's surface");
    copy_ = std::make_unique<PictureCopy>();  // no row copied yet
    shown_palette_.reset();
    dirty_ = true;
    {
        std::lock_guard lock(waker_mutex_);
        waker_ = std::make_unique<WakeNotice>();
        if (!waker_->ok())
            return fail(one_line(std::string("cannot make the window's wake-up notice: ") +
                                 std::strerror(errno)));
    }
    kit_.set_change_listener([waker = waker_.get()] { waker->wake(); });

    SDL_DisplayMode mode{};
    const int display = SDL_GetWindowDisplayIndex(window_.get());
    if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0)
        refresh_hz_ = mode.refresh_rate;
    {
        std::lock_guard lock(stats_mutex_);
        stats_.refresh_hz = refresh_hz_;
    }
    SDL_StartTextInput();
    return {};
}

void SdlWindow::event_loop() {
    const auto period = std::chrono::duration_cast<Steady::duration>(
        std::chrono::duration<double>(1.0 / refresh_hz_));
    FramePacer pacer(period, Steady::now());
    std::optional<std::uint64_t> shown;  // generation on screen
    std::optional<Steady::time_point> change_noticed;
    Steady::time_point next_title = Steady::now() + hooks_.status_interval;
    // The window's events are waited for on its connection, beside the
    // frame's time and the wake notice: one wait a wake-up. What came in is
    // pumped once, after the frame, whose round trip may have read events
    // the wait would not see.
    const int x_fd = window_connection_fd(window_.get());

    while (!stop_.load()) {
        Steady::time_point now = Steady::now();
        const std::uint64_t generation = kit_.generation();
        const bool changed = generation != shown;
        if (changed && shown && !change_noticed) change_noticed = now;

        if ((changed || dirty_) && pacer.present_now(now, dirty_)) {
            const bool all = dirty_;
            dirty_ = false;
            const bool ok = present(all);
            // Not shown: drawn again in full a frame later.
            if (!ok) dirty_ = true;
            pacer.presented(now, ok);
            shown = generation;
            const Steady::time_point presented = Steady::now();
            std::lock_guard lock(stats_mutex_);
            ++stats_.frames;
            if (change_noticed) {
                const double ms =
                    std::chrono::duration<double, std::milli>(presented - *change_noticed).count();
                stats_.max_latency_ms = std::max(stats_.max_latency_ms, ms);
                change_noticed.reset();
            }
        }
        if (now >= next_title) {
            refresh_title();
            next_title = now + hooks_.status_interval;
        }
        handle_events();
        if (const char* why = window_lost(); *why) {
            if (hooks_.lost) hooks_.lost(why);
            return;  // nothing more is shown on it
        }
        if (stop_.load()) break;

        // With a change waiting, sleep until its frame is allowed. Idle, sleep
        // until the title is due: the kit wakes us at the next change.
        Steady::time_point until = next_title;
        if (changed || dirty_) {
            until = std::min(until, pacer.sleep_until());
        } else {
            kit_.arm_change_notice();
            if (kit_.generation() != shown) continue;
        }
        wait(until, x_fd);
    }
}

void SdlWindow::handle_events() {
    // SDL_PollEvent would read the connection again for each event.
    SDL_PumpEvents();
    SDL_Event event;
    while (!stop_.load() &&
           SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
        handle(event);
}

void SdlWindow::wait(Steady::time_point until, int x_fd) {
    // Without a connection to wait on (a window system other than X), its
    // events are looked at every few milliseconds.
    constexpr auto kEventLook = std::chrono::milliseconds(10);
    if (x_fd < 0) until = std::min(until, Steady::now() + kEventLook);
    const auto left = until - Steady::now();
    if (left <= Steady::duration::zero()) return;
    const auto seconds = std::chrono::floor<std::chrono::seconds>(left);
    const timespec timeout{static_cast<std::time_t>(seconds.count()),
                           static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
    pollfd fds[2] = {{waker_->fd(), POLLIN, 0}, {x_fd, POLLIN, 0}};
    if (::ppoll(fds, x_fd >= 0 ? 2 : 1, &timeout, nullptr) > 0 && (fds[0].revents & POLLIN))
        waker_->clear();
}

bool SdlWindow::present(bool all) {
    bool fresh = false;
    SDL_Surface* surface = canvas_ ? canvas_->surface(fresh) : SDL_GetWindowSurface(window_.get());
    if (!surface || surface->w <= 0 || surface->h <= 0) return false;
    if (fresh) all = true;
    kit_.copy_changes(*copy_);
    const Picture& picture = copy_->picture();
    RowSet rows = copy_->rows();
    if (!shown_palette_ || *shown_palette_ != picture.palette) all = true;
    if (all) rows.set();
    if (rows.none()) return true;
    if (!blit_.draw(*surface, picture, rows, all, &copy_->cols())) return false;
    shown_palette_ = picture.palette;
    const std::vector<SDL_Rect>& rects = blit_.rects();
    if (canvas_) {
        const SDL_Rect whole{0, 0, surface->w, surface->h};
        if (all)
            canvas_->show(&whole, 1);
        else
            canvas_->show(rects.data(), int(rects.size()));
        return true;
    }
    if (all) return SDL_UpdateWindowSurface(window_.get()) == 0;
    return SDL_UpdateWindowSurfaceRects(window_.get(), rects.data(), int(rects.size())) == 0;
}

void SdlWindow::refresh_title() {
    if (!hooks_.status) return;
    std::string title = window_title(hooks_.status());
    if (title == title_) return;
    title_ = std::move(title);
    SDL_SetWindowTitle(window_.get(), title_.c_str());
}

void SdlWindow::handle(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT:
            if (hooks_.close_requested) hooks_.close_requested();
            break;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    if (hooks_.close_requested) hooks_.close_requested();
                    break;
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_SHOWN:
                case SDL_WINDOWEVENT_RESTORED: dirty_ = true; break;
                default: break;
            }
            break;
        case SDL_KEYDOWN: handle_key(event.key); break;
        case SDL_TEXTINPUT: handle_text(event.text.text); break;
        default: break;
    }
}

void SdlWindow::handle_key(const SDL_KeyboardEvent& key) {
    const KeyMeaning meaning = meaning_of(key.keysym.sym, key.keysym.mod);
    switch (meaning.kind) {
        case KeyMeaning::Kind::text_decides: return;
        case KeyMeaning::Kind::code: keys_.push(meaning.value); break;
        case KeyMeaning::Kind::extended: keys_.push_extended(meaning.value); break;
        case KeyMeaning::Kind::brk:
            if (hooks_.close_requested) hooks_.close_requested();
            break;
    }
    if (meaning.produces_text != 0 && meaning.produces_text != ' ')
        swallow_.emplace_back(meaning.produces_text, Steady::now() + kSwallowWindow);
}

void SdlWindow::handle_text(const char* utf8) {
    const Steady::time_point now = Steady::now();
    while (!swallow_.empty() && swallow_.front().second < now) swallow_.pop_front();
    const std::string_view text(utf8);
    if (!swallow_.empty() && text.size() == 1) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(text[0]) == lower(swallow_.front().first)) {
            swallow_.pop_front();
            return;
        }
    }
    // Only ASCII reaches the program; the space bar is handled as a key.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 32 && byte < 127) keys_.push(byte);
    }
}

std::unique_ptr<Display> make_sdl_window(const GraphicsKit& kit, KeyQueue& keys, WindowHooks hooks,
                                         int scale) {
    return std::make_unique<SdlWindow>(kit, keys, std::move(hooks), scale);
}

}  // namespace pc
