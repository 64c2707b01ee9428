// orvane-runs' picture in a real browser: headless chromium renders the
// page and the plot, and what it shows is checked against the runs' own
// reports: the page's figures, table and reasons, the plot's walk and
// envelopes from the rendered DOM, and the screenshot's pixels on them.
//
// chromium is found as PC_TEST_CHROMIUM names it, or on PATH (Debian's
// chromium package, which tools/install-deps.sh installs for the tests);
// without it the test fails, as a picture that was never looked at checks
// nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "runs/run_helpers.h"
#include "support/png_image.h"

namespace {

// A non-empty PC_TEST_CHROMIUM wins and is returned as it stands, with no look at whether it can
// be run. Otherwise the first executable on PATH is taken, and the empty string says that none was
// found.
std::string chromium_path() {
    if (const char* set = std::getenv("PC_TEST_CHROMIUM"); set && *set) return set;
    const char* path = std::getenv("PATH");
    // An unset PATH reads as an empty list, since a std::string must not be built from a null
    // pointer.
    std::istringstream dirs(path ? path : "");
    // Directories go in PATH order, with both names tried in one before the next. An empty entry
    // is passed over, as it would make the name "/chromium".
    for (std::string dir; std::getline(dirs, dir, ':');)
        for (const char* name : {"chromium", "chromium-browser"})
            if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
                return dir + "/" + name;
    return "";
}

// chromium headless on `url`, with a profile of its own and nothing that
// reaches out: the DOM as rendered (--dump-dom) or a screenshot.
support::RunResult chromium(const std::string& binary, const support::TempDir& dir,
                            std::vector<std::string> what, const std::string& url) {
    // The scale factor of 1 makes one CSS pixel one pixel of the screenshot. The pixel checks look
    // up plot coordinates directly in the image and depend on it.
    std::vector<std::string> argv{binary,
                                  "--headless",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--hide-scrollbars",
                                  "--force-device-scale-factor=1",
                                  "--user-data-dir=" + dir.file("profile")};
    // Its sandbox refuses to run as root.
    if (::geteuid() == 0) argv.emplace_back("--no-sandbox");
    argv.insert(argv.end(), what.begin(), what.end());
    argv.push_back(url);
    support::RunOptions options;
    options.timeout = std::chrono::milliseconds(120'000);
    // HOME points into the test's own directory, so that what the browser keeps under a home goes
    // away with it.
    options.env = {{"HOME", dir.path()}};
    return support::run_process(argv, options);
}

// The value of `attribute` in the first tag of `dom` that has `marker`
// (such as id="walk"); empty when there is none.
std::string attribute_of(const std::string& dom, const std::string& marker,
                         const std::string& attribute) {
    // The marker has to lie inside the tag or start it, as the search goes back to the nearest '<'
    // and on to the next '>'. With the marker id="walk" and the attribute points, <polyline
    // id="walk" points="0,5 3,4"> gives 0,5 3,4. An absent attribute gives the empty string too,
    // on which std::stod throws in the callers that want a number.
    const auto at = dom.find(marker);
    if (at == std::string::npos) return "";
    const auto open = dom.rfind('<', at), close = dom.find('>', at);
    const std::string tag = dom.substr(open, close - open);
    std::smatch m;
    // The space before the name keeps a name from matching the tail of a longer one, as x0 would
    // in data-x0.
    if (!std::regex_search(tag, m, std::regex(" " + attribute + "=\"([^\"]*)\""))) return "";
    return m[1];
}

// Every tag of `dom` that has `marker`.
std::vector<std::string> tags_with(const std::string& dom, const std::string& marker) {
    std::vector<std::string> tags;
    // The search goes on one character past the last match, so tags come in document order, which
    // lets the test pair the bars with the runs by index.
    for (auto at = dom.find(marker); at != std::string::npos; at = dom.find(marker, at + 1)) {
        const auto open = dom.rfind('<', at);
        tags.push_back(dom.substr(open, dom.find('>', at) - open));
    }
    return tags;
}

struct Point {
    double x, y;
};
// Pairs are split at white space and then at the comma: "10,20 30,40" gives two points, and an
// empty list none.
std::vector<Point> points_of(const std::string& list) {
    std::vector<Point> points;
    std::istringstream in(list);
    for (std::string pair; in >> pair;) {
        const auto comma = pair.find(',');
        points.push_back({std::stod(pair.substr(0, comma)), std::stod(pair.substr(comma + 1))});
    }
    return points;
}

// Six decimals, as the page prints Z and p, so that figures can be compared as text.
std::string fixed(double v) {
    char s[48];
    std::snprintf(s, sizeof s, "%.6f", v);
    return s;
}

// The largest difference among the three colour bytes, bits above the low 24 being ignored. For
// 0x1F3FBF against white the differences are 224, 192 and 64, so the result is 224.
int channel_distance(std::uint32_t a, std::uint32_t b) {
    int most = 0;
    for (int shift : {0, 8, 16})
        most = std::max(most, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return most;
}

// Whether a pixel within `radius` of (x, y) has nearly `colour`.
bool colour_near(const support::Image& image, Point p, std::uint32_t colour, int radius = 2) {
    // A radius of 2 looks at a square of 5 by 5 pixels, which allows for rounding and for the
    // width of the line.
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const int x = int(std::lround(p.x)) + dx, y = int(std::lround(p.y)) + dy;
            // The bounds are checked before the pixel is read, as the square may reach over the
            // image's edge. The tolerance of 40 a channel lets through pixels that antialiasing
            // has mixed a little with the background.
            if (image.contains(x, y) && channel_distance(image.at(x, y), colour) <= 40) return true;
        }
    return false;
}

// The expected figures come from the reports the runs drew on their own screens, not from the
// journal, so the journal, the sums, the page and the plot are checked together. Each stage needs
// the files of the one before it, hence the ASSERTs between them.
TEST(OrvaneRunsPlot, ABrowserShowsTheWalkTheEnvelopesAndTheReasons) {
    const std::string browser = chromium_path();
    ASSERT_FALSE(browser.empty())
        << "chromium is not installed (tools/install-deps.sh test installs it, or name it in "
           "PC_TEST_CHROMIUM)";
    support::TempDir dir;
    const std::string journal = dir.file("runs.jsonl");
    // Four recordings of a source, three runs that count, one ended early.
    std::mt19937 bytes(777);
    struct RunCase {
        std::vector<std::string> args;
        std::string keys;
        bool counts;
    };
    // The order matters: the run ended early is the third, so its journal line is 3, the number
    // the page's reason has to name.
    const std::vector<RunCase> cases = {{{"1", "600", "2"}, "enter, x@wait", true},
                                        {{"1", "300", "2"}, "enter, x@wait", true},
                                        {{"1", "400", "10"}, "enter@100, esc@800, x@wait", false},
                                        {{"1", "900", "2"}, "enter, x@wait", true}};
    struct Counted {
        long long trials, dev;
    };
    std::vector<Counted> counted;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string data(4000, '\0');
        // One generator runs on through the four files, so each gets other bytes. Its sequence is
        // fixed by the C++ standard, which makes the recordings the same in each test run.
        for (char& b : data) b = char(bytes() & 0xFF);
        const std::string rec = dir.write("rec" + std::to_string(i) + ".bin", data);
        support::TempDir run_dir;
        const auto run = runs::orvane({.args = cases[i].args,
                                       .keys = cases[i].keys,
                                       .com1 = "file:" + rec,
                                       .extra = {{"PC_JOURNAL", journal}}},
                                      run_dir);
        ASSERT_TRUE(run.result.exited) << run.result.describe();
        // The run ended early stays in the journal but out of the sums.
        if (!cases[i].counts) continue;
        const auto texts = run.trace.outtextxy_texts();
        ASSERT_EQ(texts.size(), 5u);
        // The number follows the colon, as in "number of trials : 600", and std::stoll skips the
        // space before it.
        counted.push_back({std::stoll(texts[2].substr(texts[2].find(':') + 1)),
                           std::stoll(texts[3].substr(texts[3].find(':') + 1))});
    }
    long long total = 0, dev = 0;
    for (const auto& c : counted) {
        total += c.trials;
        dev += c.dev;
    }
    // The combination pools the runs: Z is the summed deviation over the root of the summed
    // trials, not a mean of the runs' Z. With 1800 trials a deviation of 60 would give 60 /
    // 42.4264 = 1.414214, and p = erfc(1) = 0.157299.
    const double z = double(dev) / std::sqrt(double(total));
    char combined[256];
    std::snprintf(combined, sizeof combined,
                  "combined: 3 runs, %lld trials, deviation %lld, Z = %s, p = %s (two-sided)",
                  total, dev, fixed(z).c_str(),
                  fixed(std::erfc(std::fabs(z) / std::sqrt(2.0))).c_str());

    const std::string svg = dir.file("plot.svg"), html = dir.file("page.html");
    const auto made =
        support::run_process({ORVANE_RUNS_BIN, "--plot", svg, "--html", html, journal});
    ASSERT_TRUE(made.succeeded()) << made.describe() << made.err;

    // The page as the browser built it.
    const auto page = chromium(browser, dir, {"--dump-dom"}, "file://" + html);
    ASSERT_TRUE(page.succeeded()) << page.describe() << page.err;
    const std::string& dom = page.out;
    EXPECT_NE(dom.find("<p id=\"combined\">" + std::string(combined) + "</p>"), std::string::npos)
        << dom;
    EXPECT_EQ(tags_with(dom, "<tr class=\"counts\"").size(), 3u);
    EXPECT_EQ(tags_with(dom, "<tr class=\"left-out\"").size(), 1u);
    EXPECT_NE(dom.find("<li>" + journal + ":3: ended early (Escape)</li>"), std::string::npos)
        << dom;
    EXPECT_NE(dom.find("<p id=\"rule\">rule: a run counts when"), std::string::npos);

    // The plot's elements, read back into trials and deviation.
    const double x0 = std::stod(attribute_of(dom, "<svg ", "data-x0"));
    const double x1 = std::stod(attribute_of(dom, "<svg ", "data-x1"));
    const double y0 = std::stod(attribute_of(dom, "<svg ", "data-y0"));
    const double unit = std::stod(attribute_of(dom, "<svg ", "data-y-unit"));
    const auto walk = points_of(attribute_of(dom, "id=\"walk\"", "points"));
    // One point more than runs, as the walk starts at the origin. The loops below index by this
    // size.
    ASSERT_EQ(walk.size(), counted.size() + 1) << attribute_of(dom, "id=\"walk\"", "points");
    long long trials_so_far = 0, dev_so_far = 0;
    for (std::size_t i = 0; i < walk.size(); ++i) {
        SCOPED_TRACE("walk point " + std::to_string(i));
        // A point is checked before its run is added, so point i holds the sums of the runs before
        // it. Runs of 600, 300 and 900 trials put the points at 0, 1/3, 1/2 and 1 of the width.
        EXPECT_NEAR(walk[i].x, x0 + (x1 - x0) * double(trials_so_far) / double(total), 0.01);
        // SVG's y grows downwards, so a positive deviation is subtracted.
        EXPECT_NEAR(walk[i].y, y0 - double(dev_so_far) * unit, 0.01);
        if (i < counted.size()) {
            trials_so_far += counted[i].trials;
            dev_so_far += counted[i].dev;
        }
    }
    // k counts standard deviations of the walk, which after n steps is k * sqrt(n) high; 1.96 and
    // 2.58 are the two-sided 95 % and 99 % points of the normal distribution.
    struct Envelope {
        const char* id;
        double k;
    };
    for (const Envelope e : {Envelope{"envelope-95-upper", 1.96},
                             {"envelope-95-lower", -1.96},
                             {"envelope-99-upper", 2.58},
                             {"envelope-99-lower", -2.58}}) {
        SCOPED_TRACE(e.id);
        const auto points =
            points_of(attribute_of(dom, std::string("id=\"") + e.id + "\"", "points"));
        ASSERT_GT(points.size(), 100u);
        EXPECT_NEAR(points.back().x, x1, 0.01);
        for (const Point& p : points) {
            const double n = (p.x - x0) / (x1 - x0) * double(total);
            // n is worked back from a rounded x and may come out just below 0 at the left end,
            // where sqrt would give NaN. The tolerance is wider than the walk's because the root
            // is steep there and magnifies x's rounding.
            ASSERT_NEAR(p.y, y0 - e.k * std::sqrt(std::max(0.0, n)) * unit, 0.3) << p.x;
        }
    }
    const auto bars = tags_with(dom, "<rect class=\"run\"");
    ASSERT_EQ(bars.size(), counted.size());
    // A bar carries its own run's Z, not the running one, and the run left out has no bar.
    for (std::size_t i = 0; i < bars.size(); ++i)
        EXPECT_NE(bars[i].find(
                      "data-z=\"" +
                      fixed(double(counted[i].dev) / std::sqrt(double(counted[i].trials))) + "\""),
                  std::string::npos)
            << bars[i];

    // The plot on the screen, one pixel a unit: the walk's colour on its
    // segments, the envelopes' on their curves, and white where nothing is drawn.
    const std::string shot = dir.file("plot.png");
    // The window has the plot's size. The SVG file is opened by itself here, while the points
    // looked up come from the copy inside the page, so the two must have the same geometry.
    const auto shown =
        chromium(browser, dir, {"--window-size=800,600", "--screenshot=" + shot}, "file://" + svg);
    ASSERT_TRUE(shown.succeeded()) << shown.describe() << shown.err;
    std::string error;
    const auto image = support::read_png(shot, &error);
    ASSERT_TRUE(image) << error;
    ASSERT_EQ(image->width, 800);
    ASSERT_EQ(image->height, 600);
    for (std::size_t i = 0; i + 1 < walk.size(); ++i) {
        // The middle of a segment lies on the line between two runs, away from whatever is drawn
        // at its ends.
        const Point middle{(walk[i].x + walk[i + 1].x) / 2, (walk[i].y + walk[i + 1].y) / 2};
        EXPECT_TRUE(colour_near(*image, middle, 0x1F3FBF))
            << "walk at " << middle.x << "," << middle.y;
    }
    const auto e95 = points_of(attribute_of(dom, "id=\"envelope-95-upper\"", "points"));
    const auto e99 = points_of(attribute_of(dom, "id=\"envelope-99-lower\"", "points"));
    const auto e99_upper = points_of(attribute_of(dom, "id=\"envelope-99-upper\"", "points"));
    // The index is taken from the 95 % curve and used on both 99 % curves as well, so the three
    // need equally many points.
    for (std::size_t i : {e95.size() / 2, e95.size() * 3 / 4}) {
        EXPECT_TRUE(colour_near(*image, e95[i], 0xE08000))
            << "95 % at " << e95[i].x << "," << e95[i].y;
        // Orange 0xE08000 and red 0xC00000 are 128 apart in green, well over the tolerance of 40,
        // so one envelope can't pass for the other.
        EXPECT_TRUE(colour_near(*image, e99[i], 0xC00000))
            << "99 % at " << e99[i].x << "," << e99[i].y;
        // Above the upper 99 % envelope: blank.
        const Point blank{e99_upper[i].x, e99_upper[i].y - 8};
        // Exactly white, with no tolerance: 8 pixels above the curve is beyond the reach of its
        // antialiased edge.
        EXPECT_EQ(image->at(int(blank.x), int(blank.y)), 0xFFFFFFu) << blank.x << "," << blank.y;
    }
}

}  // namespace
