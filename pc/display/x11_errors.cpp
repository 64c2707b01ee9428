// The X error handlers: a wake-up sent to a destroyed window let pass, a
// window another program took away taken note of.
// Apart from the window back end: the X headers' macros (Status, None, ...)
// clash with the platform layer's names.
#include "pc/display/x11_errors.h"

#if __has_include(<X11/Xlib.h>)

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <atomic>
#include <mutex>

namespace pc {
namespace {

using ErrorHandler = int (*)(::Display*, XErrorEvent*);
using SetErrorHandler = ErrorHandler (*)(ErrorHandler);

using IoErrorHandler = int (*)(::Display*);
using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler);
using IoExitHandler = void (*)(::Display*, void*);
using SetIoExitHandler = void (*)(::Display*, IoExitHandler, void*);

void* g_x11 = nullptr;  // libX11, kept loaded
ErrorHandler g_previous = nullptr;
IoErrorHandler g_previous_io = nullptr;
::Display* g_watched = nullptr;  // the window's connection, once watched
std::atomic<const char*> g_lost{""};
static_assert(std::atomic<const char*>::is_always_lock_free);

constexpr const char* kDestroyed =
    "the window was destroyed by another program; the run ends as when it is closed";
constexpr const char* kDisconnected =
    "the window's connection to the X server was closed (by another program, or the server "
    "ended); the run ends as when the window is closed";

int on_x_error(::Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
    if (error->error_code == BadWindow || error->error_code == BadDrawable) {
        const char* none = "";
        g_lost.compare_exchange_strong(none, kDestroyed);
        return 0;
    }
    return g_previous ? g_previous(display, error) : 0;
}

// The I/O error handler's return leads the X library to the connection's
// exit handler, ours for the window's connection (which returns, leaving the
// connection dead) and exit(1) for any other.
int on_io_error(::Display* display) {
    if (display == g_watched) {
        const char* none = "";
        g_lost.compare_exchange_strong(none, kDisconnected);
        return 0;
    }
    return g_previous_io ? g_previous_io(display) : 0;
}

void on_io_exit(::Display*, void*) {}

}  // namespace

void let_stale_wakeups_pass() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The library SDL's X11 driver uses, kept loaded from here on, so
        // that the handler set in it stays.
        void* x11 = SDL_LoadObject("libX11.so.6");
        if (!x11) {
            SDL_ClearError();
            return;
        }
        g_x11 = x11;
        const auto set =
            reinterpret_cast<SetErrorHandler>(SDL_LoadFunction(x11, "XSetErrorHandler"));
        if (set) g_previous = set(on_x_error);
        SDL_ClearError();
    });
}

void watch_window_connection(SDL_Window* window) {
    if (!g_x11 || !window) return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        SDL_ClearError();
        return;
    }
    // An X library older than 1.7 has no exit handler: it exits as before.
    const auto set_exit =
        reinterpret_cast<SetIoExitHandler>(SDL_LoadFunction(g_x11, "XSetIOErrorExitHandler"));
    const auto set_io =
        reinterpret_cast<SetIoErrorHandler>(SDL_LoadFunction(g_x11, "XSetIOErrorHandler"));
    SDL_ClearError();
    if (!set_exit || !set_io) return;
    g_lost.store("");
    g_watched = info.info.x11.display;
    set_exit(g_watched, on_io_exit, nullptr);
    static std::once_flag once;
    std::call_once(once, [&] { g_previous_io = set_io(on_io_error); });
}

const char* window_lost() { return g_lost.load(); }
bool window_connection_dead() { return g_lost.load() == kDisconnected; }

int window_connection_fd(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        SDL_ClearError();
        return -1;
    }
    return ConnectionNumber(info.info.x11.display);
}

}  // namespace pc

#else

namespace pc {
void let_stale_wakeups_pass() {}
void watch_window_connection(SDL_Window*) {}
const char* window_lost() { return ""; }
bool window_connection_dead() { return false; }
int window_connection_fd(SDL_Window*) { return -1; }
}  // namespace pc

#endif
