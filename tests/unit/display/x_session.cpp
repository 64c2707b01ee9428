// A private X server and the outside tools the window tests use on it.
#include "x_session.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/run_process.h"

namespace display_test {

using Clock = std::chrono::steady_clock;

// Tries each PATH directory in turn and stops at the first where access() grants execute
// permission for the name.
bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    // An unset PATH becomes an empty stream, so the loop never runs and the answer is false.
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Polls xdotool until it prints an id. The deadline is checked only after a search and its 20 ms
// pause, so even a zero deadline gets one try and a slow search can overrun it.
std::optional<unsigned long> find_window(const std::string& title_regex,
                                         std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    support::RunOptions options;
    options.timeout = 5s;
    do {
        const support::RunResult found =
            support::run_process({"xdotool", "search", "--name", title_regex}, options);
        if (found.succeeded() && !found.out.empty()) {
            char* stop = nullptr;
            // With several matches, one id per line, strtoul stops at the first newline, so the
            // first id wins.
            const unsigned long id = std::strtoul(found.out.c_str(), &stop, 10);
            if (stop != found.out.c_str()) return id;
        }
        std::this_thread::sleep_for(20ms);
    } while (Clock::now() < end);
    return std::nullopt;
}

std::optional<support::Image> screenshot(unsigned long window, std::string* error) {
    // Process id and counter together keep file names apart between parallel test processes and
    // between calls or threads in one process.
    static std::atomic<int> counter{0};
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("display-shot-" + std::to_string(::getpid()) + "-" +
                               std::to_string(counter.fetch_add(1)) + ".png"))
                                 .string();
    if (!support::x_screenshot(window, path, error)) {
        // A failed shot may or may not have left a file; remove() just returns false when there is
        // none.
        std::filesystem::remove(path);
        return std::nullopt;
    }
    auto image = support::read_png(path, error);
    std::filesystem::remove(path);
    return image;
}

void keep_loaded_libraries() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            // The main program is listed with an empty name and is skipped. RTLD_NOLOAD brings in
            // nothing new, while RTLD_NODELETE marks the resident library to stay after its last
            // dlclose.
            if (info->dlpi_name && *info->dlpi_name)
                ::dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

}  // namespace display_test
