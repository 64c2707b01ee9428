// The X11 shared-memory canvas. Apart from the window back end, as
// x11_errors.cpp is: the X headers' macros clash with the platform layer's names.
#include "pc/display/x11_canvas.h"

#if __has_include(<X11/Xlib.h>) && __has_include(<X11/extensions/XShm.h>)

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pc/display/x11_errors.h"

namespace pc {
namespace {

// The few X library functions the canvas calls, taken from the libraries
// SDL's X11 driver loaded (the program does not link them).
struct XCalls {
    decltype(&XGetWindowAttributes) get_window_attributes = nullptr;
    decltype(&XCreateGC) create_gc = nullptr;
    decltype(&XFreeGC) free_gc = nullptr;
    decltype(&XSync) sync = nullptr;
    decltype(&XFlush) flush = nullptr;
    decltype(&XSetErrorHandler) set_error_handler = nullptr;
    decltype(&XShmQueryExtension) shm_query_extension = nullptr;
    decltype(&XShmCreateImage) shm_create_image = nullptr;
    decltype(&XShmAttach) shm_attach = nullptr;
    decltype(&XShmDetach) shm_detach = nullptr;
    decltype(&XShmPutImage) shm_put_image = nullptr;
};

template <typename F>
bool load(void* library, const char* name, F& f) {
    f = library ? reinterpret_cast<F>(SDL_LoadFunction(library, name)) : nullptr;
    return f != nullptr;
}

// nullptr when a library or a function is not there.
const XCalls* x_calls() {
    static const XCalls* const calls = []() -> const XCalls* {
        static XCalls c;
        void* x11 = SDL_LoadObject("libX11.so.6");
        void* xext = SDL_LoadObject("libXext.so.6");
        const bool all = load(x11, "XGetWindowAttributes", c.get_window_attributes) &&
                         load(x11, "XCreateGC", c.create_gc) && load(x11, "XFreeGC", c.free_gc) &&
                         load(x11, "XSync", c.sync) && load(x11, "XFlush", c.flush) &&
                         load(x11, "XSetErrorHandler", c.set_error_handler) &&
                         load(xext, "XShmQueryExtension", c.shm_query_extension) &&
                         load(xext, "XShmCreateImage", c.shm_create_image) &&
                         load(xext, "XShmAttach", c.shm_attach) &&
                         load(xext, "XShmDetach", c.shm_detach) &&
                         load(xext, "XShmPutImage", c.shm_put_image);
        SDL_ClearError();
        return all ? &c : nullptr;
    }();
    return calls;
}

// An error of the attach (a server that cannot reach this memory), noted
// while the handler is in place.
bool g_attach_failed = false;
int on_attach_error(::Display*, XErrorEvent*) {
    g_attach_failed = true;
    return 0;
}

class ShmCanvas final : public X11Canvas {
public:
    ShmCanvas(const XCalls& x, ::Display* display, ::Window window, Visual* visual, int depth)
        : x_(x), display_(display), window_(window), visual_(visual), depth_(depth) {
        XGCValues values{};
        values.graphics_exposures = False;
        gc_ = x_.create_gc(display_, window_, GCGraphicsExposures, &values);
    }
    ~ShmCanvas() override {
        drop_image();
        // On a connection that broke, nothing more is asked of the server.
        if (gc_ && !window_connection_dead()) x_.free_gc(display_, gc_);
    }
    ShmCanvas(const ShmCanvas&) = delete;
    ShmCanvas& operator=(const ShmCanvas&) = delete;

    bool ok() const { return gc_ != nullptr; }

    SDL_Surface* surface(bool& fresh) override;
    void show(const SDL_Rect* rects, int count) override;

private:
    bool make_image(int w, int h);
    void drop_image();

    const XCalls& x_;
    ::Display* display_;
    ::Window window_;
    Visual* visual_;
    int depth_;
    GC gc_ = nullptr;
    XShmSegmentInfo shm_{};
    XImage* image_ = nullptr;
    SDL_Surface* surface_ = nullptr;
    SDL_Window* sdl_window_ = nullptr;
    friend std::unique_ptr<X11Canvas> X11Canvas::make(SDL_Window* window);
};

bool ShmCanvas::make_image(int w, int h) {
    image_ = x_.shm_create_image(display_, visual_, unsigned(depth_), ZPixmap, nullptr, &shm_,
                                 unsigned(w), unsigned(h));
    if (!image_) return false;
    // Red, green and blue in the low three bytes of each 32-bit pixel, as
    // SDL's XRGB8888 has them.
    if (image_->bits_per_pixel != 32 || image_->byte_order != LSBFirst ||
        image_->red_mask != 0xFF0000 || image_->green_mask != 0xFF00 || image_->blue_mask != 0xFF) {
        XDestroyImage(image_);
        image_ = nullptr;
        return false;
    }
    const std::size_t bytes = std::size_t(image_->bytes_per_line) * std::size_t(h);
    shm_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    void* const at = shm_.shmid >= 0 ? shmat(shm_.shmid, nullptr, 0) : nullptr;
    // shmat's failure is the address -1.
    const bool mapped = at && reinterpret_cast<std::intptr_t>(at) != -1;
    shm_.shmaddr = mapped ? static_cast<char*>(at) : nullptr;
    bool attached = false;
    if (mapped) {
        shm_.readOnly = False;
        // Once, at each size: a server that cannot attach says so only here.
        g_attach_failed = false;
        const auto previous = x_.set_error_handler(on_attach_error);
        x_.shm_attach(display_, &shm_);
        x_.sync(display_, False);
        x_.set_error_handler(previous);
        attached = !g_attach_failed;
        if (!attached) shmdt(shm_.shmaddr);
    }
    // Removed once both sides are detached.
    if (shm_.shmid >= 0) shmctl(shm_.shmid, IPC_RMID, nullptr);
    if (!attached) {
        XDestroyImage(image_);
        image_ = nullptr;
        return false;
    }
    image_->data = shm_.shmaddr;
    surface_ = SDL_CreateRGBSurfaceWithFormatFrom(shm_.shmaddr, w, h, 32, image_->bytes_per_line,
                                                  SDL_PIXELFORMAT_RGB888);
    if (!surface_) {
        drop_image();
        return false;
    }
    return true;
}

void ShmCanvas::drop_image() {
    if (surface_) SDL_FreeSurface(surface_);
    surface_ = nullptr;
    if (!image_) return;
    // The server lets go of the memory once it has done the requests before
    // the detach; until then it keeps its own mapping.
    if (!window_connection_dead()) {
        x_.shm_detach(display_, &shm_);
        x_.flush(display_);
    }
    shmdt(shm_.shmaddr);
    image_->data = nullptr;  // not the X library's to free
    XDestroyImage(image_);
    image_ = nullptr;
}

SDL_Surface* ShmCanvas::surface(bool& fresh) {
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(sdl_window_, &w, &h);
    if (w <= 0 || h <= 0) return nullptr;
    if (surface_ && surface_->w == w && surface_->h == h) return surface_;
    drop_image();
    if (!make_image(w, h)) return nullptr;
    fresh = true;
    return surface_;
}

void ShmCanvas::show(const SDL_Rect* rects, int count) {
    if (!image_) return;
    for (int i = 0; i < count; ++i) {
        const SDL_Rect& r = rects[i];
        const int x0 = std::max(0, r.x);
        const int y0 = std::max(0, r.y);
        const int x1 = std::min(image_->width, r.x + r.w);
        const int y1 = std::min(image_->height, r.y + r.h);
        if (x0 >= x1 || y0 >= y1) continue;
        x_.shm_put_image(display_, window_, gc_, image_, x0, y0, x0, y0, unsigned(x1 - x0),
                         unsigned(y1 - y0), False);
    }
    x_.flush(display_);
}

}  // namespace

std::unique_ptr<X11Canvas> X11Canvas::make(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        SDL_ClearError();
        return nullptr;
    }
    const XCalls* x = x_calls();
    if (!x) return nullptr;
    ::Display* display = info.info.x11.display;
    // Shared memory only with a server on this machine.
    const std::string_view name = DisplayString(display) ? DisplayString(display) : "";
    if (!name.starts_with(':') && !name.starts_with("unix:")) return nullptr;
    if (!x->shm_query_extension(display)) return nullptr;
    XWindowAttributes attributes{};
    if (!x->get_window_attributes(display, info.info.x11.window, &attributes)) return nullptr;
    // A direct colour visual (Xvfb's at 24 bits) is given an identity
    // colour map by SDL: its pixels are shown as true colour's are.
    if (!attributes.visual ||
        (attributes.visual->c_class != TrueColor && attributes.visual->c_class != DirectColor))
        return nullptr;
    auto canvas = std::make_unique<ShmCanvas>(*x, display, info.info.x11.window, attributes.visual,
                                              attributes.depth);
    if (!canvas->ok()) return nullptr;
    canvas->sdl_window_ = window;
    // The first image tells whether this server and visual will do.
    bool fresh = false;
    if (!canvas->surface(fresh)) return nullptr;
    return canvas;
}

}  // namespace pc

#else

namespace pc {
std::unique_ptr<X11Canvas> X11Canvas::make(SDL_Window*) { return nullptr; }
}  // namespace pc

#endif
