// x_server: the tests' X server harness (support/x_server.h) for scripts.
//   x_server run WxH          starts an Xvfb of that screen size, prints its
//                             display (":N") on a line once it accepts
//                             clients, and ends it when this process gets
//                             SIGTERM, SIGINT or SIGHUP, or when its parent
//                             (the script) dies. End it by its PID.
//   x_server shot WINDOW PNG  writes the window's contents on $DISPLAY to PNG.
#include "support/x_server.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr, "usage: x_server run WIDTHxHEIGHT | x_server shot WINDOW-ID FILE.png\n");
    return 2;
}

int run(const std::string& size) {
    int width = 0;
    int height = 0;
    char extra = 0;
    if (std::sscanf(size.c_str(), "%dx%d%c", &width, &height, &extra) != 2 || width <= 0 ||
        height <= 0)
        return usage();
    // The script may die without a word: then this ends, and the server
    // with it.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) return 1;
    support::XServer server;
    const std::string failure = server.start(width, height);
    if (!failure.empty()) {
        std::fprintf(stderr, "x_server: %s\n", failure.c_str());
        return 1;
    }
    // From here the end signals are taken in turn, not by their default
    // action, so that the server is ended first.
    sigset_t ends;
    sigemptyset(&ends);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ends, sig);
    sigprocmask(SIG_BLOCK, &ends, nullptr);
    std::printf("%s\n", server.display().c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&ends, &sig);
    server.stop();
    return 0;
}

int shot(const std::string& window_text, const std::string& path) {
    char* end = nullptr;
    const unsigned long window = std::strtoul(window_text.c_str(), &end, 0);
    if (end == window_text.c_str() || *end != '\0') return usage();
    std::string error;
    if (!support::x_screenshot(window, path, &error)) {
        std::fprintf(stderr, "x_server: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "run" && argc == 3) return run(argv[2]);
    if (verb == "shot" && argc == 4) return shot(argv[2], argv[3]);
    return usage();
}
