// Where the 640 x 480 picture sits in a window's drawing area: scaled by the
// largest whole number that fits, centred, the rest left black. Only a
// window smaller than the picture gets a fractional scale (aspect kept),
// since whole scales are what keep the pixels crisp and square.
#pragma once

#include <algorithm>
#include <cmath>

#include "pc/video/picture.h"

namespace pc {

struct PictureRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    friend bool operator==(const PictureRect&, const PictureRect&) = default;
};

inline PictureRect fit_picture(int area_w, int area_h) {
    if (area_w <= 0 || area_h <= 0) return {};
    int w = 0;
    int h = 0;
    const int scale = std::min(area_w / kScreenWidth, area_h / kScreenHeight);
    if (scale >= 1) {
        w = kScreenWidth * scale;
        h = kScreenHeight * scale;
    } else {
        const double f = std::min(double(area_w) / kScreenWidth, double(area_h) / kScreenHeight);
        w = std::clamp(int(std::lround(kScreenWidth * f)), 1, area_w);
        h = std::clamp(int(std::lround(kScreenHeight * f)), 1, area_h);
    }
    return {(area_w - w) / 2, (area_h - h) / 2, w, h};
}

}  // namespace pc
