/*
 * Checks a rectangle of a picture and explains a failure in words. The region checks hand a
 * per-pixel predicate to one shared routine, which rejects a rectangle outside the picture,
 * tallies the pixels in a single pass and builds the message from that tally. Counting has its own
 * loop, and its threshold check takes the tally only once it has failed.
 */
#include "support/image_checks.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace support {

namespace {

std::string point_text(int x, int y) {
    return "(" + std::to_string(x) + "," + std::to_string(y) + ")";
}

// The far corner is included, hence the -1: x 224 with width 192 reads as 224..415.
std::string region_text(const Region& r) {
    return "region " + point_text(r.x, r.y) + ".." +
           point_text(r.x + r.width - 1, r.y + r.height - 1);
}

// Two opposite corners are enough for a rectangle. Empty sizes are refused first, since a width of
// 0 would put the far corner at x - 1.
bool inside(const Image& image, const Region& r) {
    return r.width > 0 && r.height > 0 && image.contains(r.x, r.y) &&
           image.contains(r.x + r.width - 1, r.y + r.height - 1);
}

std::string outside_text(const Image& image, const Region& r) {
    return region_text(r) + " is not inside the " + std::to_string(image.width) + "x" +
           std::to_string(image.height) + " picture";
}

// What a region holds, among the pixels a check looks at, and the first
// that is not as wanted.
struct Survey {
    int looked_at = 0;
    int wrong = 0;
    // First in row order, top to bottom and then left to right; empty while `wrong` is 0.
    std::optional<std::pair<int, int>> first_wrong;
    std::map<std::uint32_t, int> colours;
};

// The caller must have checked that the region is inside the picture. An empty `only` looks at
// every pixel, and a filter gets picture coordinates, not offsets within the region.
Survey survey(const Image& image, const Region& r, const PixelFilter& only,
              const std::function<bool(std::uint32_t)>& wanted) {
    Survey s;
    for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) {
            if (only && !only(x, y)) continue;
            const std::uint32_t c = image.at(x, y);
            ++s.looked_at;
            ++s.colours[c];
            if (!wanted(c)) {
                ++s.wrong;
                if (!s.first_wrong) s.first_wrong = {x, y};
            }
        }
    }
    return s;
}

// "found 0x000000 x5339, 0xFF5555 x37": the most common first, four at most.
std::string colours_text(const Survey& s) {
    std::vector<std::pair<std::uint32_t, int>> by_count(s.colours.begin(), s.colours.end());
    // The map hands its colours over in ascending order and the sort is stable, so equal counts
    // stay in that order and the message is repeatable.
    std::stable_sort(by_count.begin(), by_count.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string text = "found";
    for (std::size_t i = 0; i < by_count.size() && i < 4; ++i)
        text += (i ? ", " : " ") + colour_text(by_count[i].first) + " x" +
                std::to_string(by_count[i].second);
    if (by_count.size() > 4)
        text += " and " + std::to_string(by_count.size() - 4) + " more colours";
    if (by_count.empty()) text += " no pixels to look at";
    return text;
}

// Needs a survey with at least one wrong pixel, as `first_wrong` is dereferenced unchecked.
std::string first_text(const Image& image, const Survey& s) {
    const auto [x, y] = *s.first_wrong;
    return "first " + point_text(x, y) + " " + colour_text(image.at(x, y));
}

::testing::AssertionResult all_wanted(const Image& image, const Region& region,
                                      const PixelFilter& only,
                                      const std::function<bool(std::uint32_t)>& wanted,
                                      const std::string& should, const std::string& are_not) {
    if (!inside(image, region)) return ::testing::AssertionFailure() << outside_text(image, region);
    const Survey s = survey(image, region, only, wanted);
    // A filter that lets no pixel through fails the check, so a mistaken filter cannot pass by
    // looking at nothing.
    if (s.wrong == 0 && s.looked_at > 0) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure()
                   << region_text(region) << " should " << should << ": ";
    // This must come before the full message, because with nothing looked at there is no first
    // wrong pixel to show.
    if (s.looked_at == 0) return failure << "no pixel of it is looked at";
    return failure << s.wrong << " of " << s.looked_at << " pixels " << are_not << ", "
                   << first_text(image, s) << "; " << colours_text(s);
}

}  // namespace

// Both corners count, hence the +1: corners(224, 396, 415, 423) is 192 by 28, or 5376 pixels.
Region corners(int x0, int y0, int x1, int y1) { return Region{x0, y0, x1 - x0 + 1, y1 - y0 + 1}; }

::testing::AssertionResult region_is(const Image& image, const Region& region,
                                     std::uint32_t colour) {
    return all_wanted(
        image, region, nullptr, [colour](std::uint32_t c) { return c == colour; },
        "be all " + colour_text(colour), "are not");
}

::testing::AssertionResult region_is(const Image& image, const Region& region, std::uint32_t colour,
                                     const PixelFilter& only, const std::string& which) {
    return all_wanted(
        image, region, only, [colour](std::uint32_t c) { return c == colour; },
        "be all " + colour_text(colour) + " " + which, "are not");
}

::testing::AssertionResult region_lacks(const Image& image, const Region& region,
                                        std::uint32_t colour) {
    // The predicate is turned round, so the pixels counted as wrong are those that do have the
    // colour.
    return all_wanted(
        image, region, nullptr, [colour](std::uint32_t c) { return c != colour; },
        "have no " + colour_text(colour), "have it");
}

int count_in(const Image& image, const Region& region, std::uint32_t colour) {
    if (!inside(image, region)) {
        // The failure is recorded without ending the test, and the 0 returned then looks like a
        // true count of none.
        ADD_FAILURE() << outside_text(image, region);
        return 0;
    }
    int n = 0;
    for (int y = region.y; y < region.y + region.height; ++y)
        for (int x = region.x; x < region.x + region.width; ++x) n += image.at(x, y) == colour;
    return n;
}

::testing::AssertionResult region_has_more_than(const Image& image, const Region& region,
                                                std::uint32_t colour, int count) {
    // Tested here as well, so that a bad region comes back as this check's own result and count_in
    // does not record a separate failure.
    if (!inside(image, region)) return ::testing::AssertionFailure() << outside_text(image, region);
    const int n = count_in(image, region, colour);
    if (n > count) return ::testing::AssertionSuccess();
    // A predicate that accepts everything: this pass is only for the colour tally in the message.
    const Survey s = survey(image, region, nullptr, [](std::uint32_t) { return true; });
    return ::testing::AssertionFailure()
           << region_text(region) << " has " << n << " pixels of " << colour_text(colour)
           << ", expected more than " << count << "; " << colours_text(s);
}

}  // namespace support
