// Pixel-level checks on the kit's picture that report where they fail.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "pc/video/graphics_kit.h"

namespace pc::testing {

using Point = std::pair<std::int64_t, std::int64_t>;  // (x, y)
using PointSet = std::set<Point>;

inline bool on_screen(std::int64_t x, std::int64_t y) {
    return x >= 0 && x < kScreenWidth && y >= 0 && y < kScreenHeight;
}

// Every pixel of the picture that is not 0.
inline PointSet lit(const Picture& p) {
    PointSet s;
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            if (p.at(x, y) != 0) s.insert({x, y});
        }
    }
    return s;
}

inline std::string describe(const PointSet& s, std::size_t limit = 8) {
    std::ostringstream out;
    std::size_t n = 0;
    for (const auto& [x, y] : s) {
        if (n++ == limit) {
            out << " ... (" << s.size() << " in all)";
            break;
        }
        out << " (" << x << "," << y << ")";
    }
    if (s.empty()) out << " none";
    return out.str();
}

// The lit pixels must be exactly `expected`; says which are missing and
// which are extra.
inline ::testing::AssertionResult lit_exactly(const Picture& p, const PointSet& expected) {
    const PointSet found = lit(p);
    PointSet missing, extra;
    for (const auto& pt : expected) {
        if (!found.count(pt)) missing.insert(pt);
    }
    for (const auto& pt : found) {
        if (!expected.count(pt)) extra.insert(pt);
    }
    if (missing.empty() && extra.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "expected " << expected.size() << " lit pixels, found " << found.size()
           << "\n  missing:" << describe(missing) << "\n  extra:" << describe(extra);
}

// `shown` must equal `whole` moved by (dx, dy) wherever the moved point lies
// on both screens: the clipped figure is the whole figure, cut.
inline ::testing::AssertionResult matches_shifted(const Picture& shown, const Picture& whole,
                                                  int dx, int dy) {
    PointSet wrong;
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            const int wx = x + dx, wy = y + dy;
            if (!on_screen(wx, wy)) continue;
            if (shown.at(x, y) != whole.at(wx, wy)) wrong.insert({x, y});
        }
    }
    if (wrong.empty()) return ::testing::AssertionSuccess();
    const auto [x, y] = *wrong.begin();
    return ::testing::AssertionFailure()
           << wrong.size() << " pixels differ from the figure drawn whole, first at (" << x << ","
           << y << "): expected " << int(whole.at(int(x + dx), int(y + dy))) << ", found "
           << int(shown.at(int(x), int(y))) << "\n  at:" << describe(wrong);
}

// Pixels for which `wrong` holds, reported with their coordinates.
inline ::testing::AssertionResult none_where(const Picture& p, const std::string& what,
                                             const std::function<bool(int, int)>& wrong) {
    PointSet bad;
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            if (wrong(x, y)) bad.insert({x, y});
        }
    }
    if (bad.empty()) return ::testing::AssertionSuccess();
    const auto [x, y] = *bad.begin();
    return ::testing::AssertionFailure()
           << bad.size() << " pixels " << what << ", first at (" << x << "," << y << ") of colour "
           << int(p.at(int(x), int(y))) << "\n  at:" << describe(bad);
}

}  // namespace pc::testing
