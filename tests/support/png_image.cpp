// Reads PNG files for tests and compares pictures pixel by pixel.
#include "png_image.h"

#include <png.h>

#include <cstdio>

namespace support {

// libpng's simplified read has two steps: the begin call parses the header and fills in width and
// height, then the finish call decodes into a buffer the caller has sized. A failure in either
// step leaves through fail, which writes the reason only when error is not null.
std::optional<Image> read_png(const std::string& path, std::string* error) {
    auto fail = [&](const char* reason) -> std::optional<Image> {
        if (error) *error = path + ": " + reason;
        return std::nullopt;
    };
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return fail(png.message);
    // The format must be set before PNG_IMAGE_SIZE, which works out the buffer from format, width
    // and height: three bytes a pixel here, so a 4x2 picture needs 24.
    png.format = PNG_FORMAT_RGB;

    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(png));
    // A null background composes any alpha onto black.
    if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) {
        // The message lives inside png, so it is copied before png is released.
        std::string reason = png.message;
        png_image_free(&png);
        return fail(reason.c_str());
    }

    Image image;
    image.width = int(png.width);
    image.height = int(png.height);
    // Widened before multiplying: in 32 bits, 65536 by 65536 would wrap to 0.
    image.pixels.resize(std::size_t(png.width) * png.height);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        // Bytes 0x12, 0xAB, 0xEF become 0x12ABEF. The top byte stays zero, so two pixels can be
        // compared as whole integers.
        image.pixels[i] = std::uint32_t(rgb[3 * i]) << 16 | std::uint32_t(rgb[3 * i + 1]) << 8 |
                          std::uint32_t(rgb[3 * i + 2]);
    }
    return image;
}

std::string colour_text(std::uint32_t rgb) {
    char text[16];
    // The mask keeps the text at six digits whatever the top byte holds.
    std::snprintf(text, sizeof text, "0x%06X", unsigned(rgb & 0xFFFFFFu));
    return text;
}

namespace {

std::string size_text(const Image& image) {
    return std::to_string(image.width) + "x" + std::to_string(image.height);
}

std::string region_text(const Region& r) {
    return "region (" + std::to_string(r.x) + "," + std::to_string(r.y) + ") " +
           std::to_string(r.width) + "x" + std::to_string(r.height);
}

// Subtracts rather than adding x and width, so a huge width cannot overflow. In a picture 10 wide
// with x at 8, width 2 passes and 3 fails; an empty region at x 10 still passes.
bool region_inside(const Image& image, const Region& r) {
    return r.x >= 0 && r.y >= 0 && r.width >= 0 && r.height >= 0 && r.x <= image.width &&
           r.y <= image.height && r.width <= image.width - r.x && r.height <= image.height - r.y;
}

// The region must lie inside both pictures, since at() does not check its coordinates; both
// callers see to that. An empty region gives an empty report.
std::string compare_pixels(const Image& expected, const Image& found, const Region& r,
                           int max_reported) {
    std::string report;
    long differing = 0;
    for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) {
            const std::uint32_t want = expected.at(x, y);
            const std::uint32_t got = found.at(x, y);
            if (want == got) continue;
            // Only the lines are capped, not the count: with a limit of 5 and 200 differences,
            // five are listed and the total still says 200.
            if (differing < max_reported) {
                report += "(" + std::to_string(x) + "," + std::to_string(y) + "): expected " +
                          colour_text(want) + ", found " + colour_text(got) + "\n";
            }
            ++differing;
        }
    }
    if (differing > 0) {
        report += std::to_string(differing) + " of " +
                  std::to_string(long(r.width) * long(r.height)) + " pixels differ in " +
                  region_text(r) + "\n";
    }
    return report;
}

}  // namespace

std::string compare_images(const Image& expected, const Image& found, int max_reported) {
    // Must come before the pixel loop, which uses the expected picture's size to index both.
    if (expected.width != found.width || expected.height != found.height) {
        return "size: expected " + size_text(expected) + ", found " + size_text(found) + "\n";
    }
    return compare_pixels(expected, found, Region{0, 0, expected.width, expected.height},
                          max_reported);
}

std::string compare_region(const Image& expected, const Image& found, const Region& region,
                           int max_reported) {
    std::string report;
    if (!region_inside(expected, region)) {
        report += region_text(region) + " is not inside the expected picture (" +
                  size_text(expected) + ")\n";
    }
    if (!region_inside(found, region)) {
        report +=
            region_text(region) + " is not inside the picture found (" + size_text(found) + ")\n";
    }
    // Stops here because reading outside a picture would index past its pixels or into a
    // neighbouring row.
    if (!report.empty()) return report;
    return compare_pixels(expected, found, region, max_reported);
}

}  // namespace support
