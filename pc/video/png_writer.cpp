// Snapshots of the picture as PNG files, which appear whole or not at all: the
// image goes to a fresh file beside the target and is renamed over it.
#include "pc/video/png_writer.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

namespace pc {
namespace {

std::string reason_for(int error_number) {
    return std::error_code(error_number, std::generic_category()).message();
}

// Unique per process and per call, so that two snapshots in flight never
// share a temporary file.
std::string temporary_name_for(const std::string& path) {
    static std::atomic<unsigned> serial{0};
    return path + ".part-" + std::to_string(::getpid()) + "-" +
           std::to_string(serial.fetch_add(1, std::memory_order_relaxed));
}

std::vector<png_byte> rgb_rows(const Picture& picture) {
    std::vector<png_byte> rgb;
    rgb.reserve(std::size_t(kScreenWidth) * kScreenHeight * 3);
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            const std::uint32_t c = picture.rgb(x, y);
            rgb.push_back(png_byte(c >> 16));
            rgb.push_back(png_byte(c >> 8));
            rgb.push_back(png_byte(c));
        }
    }
    return rgb;
}

// Writes the image to an open file and closes it.
Status write_and_close(std::FILE* file, const std::vector<png_byte>& rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kScreenWidth;
    image.height = kScreenHeight;
    image.format = PNG_FORMAT_RGB;
    std::string reason;
    if (!png_image_write_to_stdio(&image, file, 0, rgb.data(), 0, nullptr)) {
        reason = image.message[0] ? image.message : "cannot write the image";
    }
    png_image_free(&image);
    if (std::fclose(file) != 0 && reason.empty()) reason = reason_for(errno);
    if (!reason.empty()) return fail(reason);
    return {};
}

}  // namespace

Status write_png(const std::string& path, const Picture& picture) {
    auto refuse = [&path](const std::string& reason) { return fail(path + ": " + reason); };
    const std::vector<png_byte> rgb = rgb_rows(picture);

    const std::string temporary = temporary_name_for(path);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return refuse(reason_for(errno));
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        const int e = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return refuse(reason_for(e));
    }
    if (const Status written = write_and_close(file, rgb); !written) {
        ::unlink(temporary.c_str());
        return refuse(written.why());
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(temporary.c_str());
        return refuse(reason_for(e));
    }
    return {};
}

}  // namespace pc
