// Checking and opening the files the settings name.
#include "pc/output/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/text/shown.h"

namespace pc {
namespace {

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where a name lies: its directory's inode and the name in it.
struct Place {
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;
};

// The kernel's own limit on links followed in one path.
constexpr int kMostLinksFollowed = 40;

// `path` with the links its last part leads through followed, dangling ones
// too: where a file made through it would be. The directory parts are left
// to the kernel, which follows their links in stat.
std::string link_end(std::string path) {
    for (int hops = 0; hops < kMostLinksFollowed; ++hops) {
        std::vector<char> target(PATH_MAX);
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || std::size_t(n) >= target.size()) break;  // no link (or missing)
        const std::string_view to(target.data(), std::size_t(n));
        if (to[0] == '/') {
            path = to;
        } else {
            std::string at = directory_of(path);
            at += '/';
            at += to;
            path = std::move(at);
        }
    }
    return path;
}

Place place_of(const std::string& named) {
    const std::string path = link_end(named);
    Place p;
    struct stat st {};
    if (::stat(directory_of(path).c_str(), &st) != 0) return p;
    p.known = true;
    p.dev = st.st_dev;
    p.ino = st.st_ino;
    p.name = name_of(path);
    return p;
}

bool same_place(const Place& a, const Place& b) {
    return a.known && b.known && a.dev == b.dev && a.ino == b.ino && a.name == b.name;
}

// "run-12.png" is one of the names of the snapshot "run.png".
bool later_snapshot_name(const std::string& snapshot, const std::string& name) {
    const std::string stem = name_of(snapshot).substr(0, name_of(snapshot).size() - 4);
    if (name.size() <= stem.size() + 5 || name.compare(0, stem.size(), stem) != 0 ||
        name[stem.size()] != '-' || name.compare(name.size() - 4, 4, ".png") != 0)
        return false;
    const std::string digits = name.substr(stem.size() + 1, name.size() - stem.size() - 5);
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    return digits[0] != '0';
}

// A file that two settings can share without harm: a device.
bool shareable(const struct stat& st) { return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode); }

bool same_file(const NamedFile& a, const NamedFile& b) {
    struct stat sa {
    }, sb{};
    const bool a_exists = ::stat(a.path.c_str(), &sa) == 0;
    const bool b_exists = ::stat(b.path.c_str(), &sb) == 0;
    if (a_exists && b_exists) {
        if (shareable(sa) || shareable(sb)) return false;
        if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
    } else if (a.path == b.path || same_place(place_of(a.path), place_of(b.path))) {
        return true;
    }
    // The later names of a snapshot.
    for (const auto* s : {&a, &b}) {
        const NamedFile& other = s == &a ? b : a;
        if (!s->snapshot) continue;
        const Place snap = place_of(s->path);
        const Place p = place_of(other.path);
        if (snap.known && p.known && snap.dev == p.dev && snap.ino == p.ino &&
            later_snapshot_name(s->path, p.name))
            return true;
    }
    return false;
}

std::string reason_of(int error) { return std::strerror(error); }

// Whether an output can be made at `path`; the reason when not.
Status output_problem(const NamedFile& n) {
    struct stat st {};
    if (::stat(n.path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return fail(reason_of(EISDIR));
        if (n.snapshot && S_ISFIFO(st.st_mode))
            return fail("a FIFO; a snapshot is written as a file");
        // A file there to be written needs no say of its folder (a shared
        // journal, group-writable in a folder its users may not change); a
        // snapshot is made beside its file and renamed over it.
        if (!n.snapshot && ::faccessat(AT_FDCWD, n.path.c_str(), W_OK, AT_EACCESS) == 0) return {};
    } else if (errno != ENOENT && errno != ENOTDIR) {
        return fail(reason_of(errno));
    }
    return can_write(n.path);
}

}  // namespace

Status check_files(const std::vector<NamedFile>& named) {
    for (std::size_t i = 0; i < named.size(); ++i) {
        for (std::size_t j = i + 1; j < named.size(); ++j) {
            const NamedFile& a = named[i];
            const NamedFile& b = named[j];
            if (!a.written && !b.written) continue;  // two replays of one file are harmless
            if (same_file(a, b)) {
                const auto shown = [](const NamedFile& n) {
                    return n.setting + (n.setting.back() == ':' ? "" : "=") + shown_path(n.path);
                };
                return fail(shown(b) + ": the same file as " + shown(a) +
                            " (each setting needs a file of its own)");
            }
        }
    }
    for (const NamedFile& n : named) {
        if (!n.written) continue;
        if (Status problem = output_problem(n); !problem)
            return fail(shown_setting(n.setting, n.path) + ": " + problem.why());
    }
    return {};
}

Status can_write(const std::string& path) {
    const std::string dir = directory_of(path);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0)
        return fail("the directory " + shown_path(dir) + ": " + reason_of(errno));
    if (!S_ISDIR(st.st_mode))
        return fail("the directory " + shown_path(dir) + ": " + reason_of(ENOTDIR));
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        return fail("the directory " + shown_path(dir) + ": " + reason_of(errno));
    return {};
}

Result<int> StartOutputs::open(const std::string& setting, const std::string& path, int flags) {
    bool created = false;
    Result<int> fd = open_output(path, flags & ~O_TRUNC, &created);
    if (fd) opened_.push_back({setting, path, *fd, created, (flags & O_TRUNC) != 0});
    return fd;
}

Status StartOutputs::all_open() {
    for (const Opened& o : opened_) {
        struct stat st {};
        // A FIFO or a device has nothing to empty.
        if (!o.emptied || o.created || ::fstat(o.fd, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::ftruncate(o.fd, 0) != 0)
            return fail(shown_setting(o.setting, o.path) + ": " + reason_of(errno));
    }
    opened_.clear();
    return {};
}

void StartOutputs::take_back() {
    for (const Opened& o : opened_)
        if (o.created) ::unlink(o.path.c_str());
    opened_.clear();
}

Result<int> open_output(const std::string& path, int flags, bool* created) {
    if (created) *created = false;
    struct stat before {};
    const bool existed = ::stat(path.c_str(), &before) == 0;
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC | O_NONBLOCK, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        Failure why =
            fail(error == ENXIO ? std::string("a FIFO that nobody reads (start its reader first)")
                                : reason_of(error));
        errno = error;
        return why;
    }
    if (created) *created = !existed;
    // Written as a stream from here on: a reader that is slow holds us up, as a disk would.
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

}  // namespace pc
