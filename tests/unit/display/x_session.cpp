// A private X server and the outside tools the window tests use on it.
#include "x_session.h"

#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <poll.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

extern char** environ;

namespace display_test {
namespace {

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Spawns argv with stdout going to out_fd; stdin and stderr are /dev/null.
// -1 on failure.
pid_t spawn(const std::vector<std::string>& argv, int out_fd) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

}  // namespace

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

CommandResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds deadline) {
    CommandResult result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return result;
    const pid_t pid = spawn(argv, fds[1]);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return result;
    }
    const auto end = Clock::now() + deadline;
    bool eof = false;
    while (!eof) {
        pollfd p{fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, ms_left(end));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;  // deadline
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0) result.out.append(buffer, std::size_t(n));
        else if (n == 0 || errno != EINTR) eof = true;
    }
    ::close(fds[0]);
    if (!eof) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return result;
    }
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return result;
        }
        std::this_thread::sleep_for(1ms);
    }
    result.ran = true;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::optional<RgbImage> read_png(const std::string& path, std::string* error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        *error = path + ": " + image.message;
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) {
        *error = path + ": " + image.message;
        png_image_free(&image);
        return std::nullopt;
    }
    RgbImage out;
    out.width = int(image.width);
    out.height = int(image.height);
    out.rgb.resize(std::size_t(image.width) * image.height);
    for (std::size_t i = 0; i < out.rgb.size(); ++i)
        out.rgb[i] = std::uint32_t(bytes[3 * i]) << 16 | std::uint32_t(bytes[3 * i + 1]) << 8 | bytes[3 * i + 2];
    return out;
}

std::optional<unsigned long> find_window(const std::string& title_regex, std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    do {
        const CommandResult found = run_command({"xdotool", "search", "--name", title_regex}, 5s);
        if (found.ran && found.exit_code == 0 && !found.out.empty()) {
            char* stop = nullptr;
            const unsigned long id = std::strtoul(found.out.c_str(), &stop, 10);
            if (stop != found.out.c_str()) return id;
        }
        std::this_thread::sleep_for(20ms);
    } while (Clock::now() < end);
    return std::nullopt;
}

std::optional<RgbImage> screenshot(unsigned long window, std::string* error) {
    static std::atomic<int> counter{0};
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("display-shot-" + std::to_string(::getpid()) + "-" +
                               std::to_string(counter.fetch_add(1)) + ".png"))
                                 .string();
    if (!support::x_screenshot(window, path, error)) {
        std::filesystem::remove(path);
        return std::nullopt;
    }
    auto image = read_png(path, error);
    std::filesystem::remove(path);
    return image;
}

void keep_loaded_libraries() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            if (info->dlpi_name && *info->dlpi_name) ::dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

}  // namespace display_test
