// The X error handler that lets a wake-up sent to a destroyed window pass.
// Apart from the window back end: the X headers' macros (Status, None, ...)
// clash with the platform layer's names.
#include "pc/display/x11_errors.h"

#if __has_include(<X11/Xlib.h>)

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <mutex>

namespace pc {
namespace {

using ErrorHandler = int (*)(::Display*, XErrorEvent*);
using SetErrorHandler = ErrorHandler (*)(ErrorHandler);

ErrorHandler g_previous = nullptr;

int on_x_error(::Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
    return g_previous ? g_previous(display, error) : 0;
}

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
        const auto set =
            reinterpret_cast<SetErrorHandler>(SDL_LoadFunction(x11, "XSetErrorHandler"));
        if (set) g_previous = set(on_x_error);
        SDL_ClearError();
    });
}

}  // namespace pc

#else

namespace pc {
void let_stale_wakeups_pass() {}
}  // namespace pc

#endif
