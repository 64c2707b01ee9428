// The combination drawn as SVG, and the page around it.
#include "combine/runs_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "pc/text/shown.h"

namespace combine {
namespace {

// The walk's panel and the Z panel, in user units.
constexpr double kLeft = 80, kRight = 770;
// SVG's y grows downwards, so a panel's top is the smaller number.
constexpr double kWalkTop = 56, kWalkBottom = 390;
constexpr double kZTop = 440, kZBottom = 560;
// The number of intervals, so an envelope has 241 points.
constexpr int kEnvelopePoints = 240;

const char* const kWalkColour = "#1f3fbf";
const char* const k95Colour = "#e08000";
const char* const k99Colour = "#c00000";
const char* const kBarColour = "#5a8fd8";

// Text for XML or HTML: nothing in it is markup, nothing acts on a terminal.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : pc::shown(text, 4096)) {
        // Both quotes are replaced as well, because the result also goes into attribute values.
        // Working on one character at a time keeps the & of an entity just written from being
        // escaped again.
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// The pieces, one after the other, at the end of `out`.
void append(std::string& out, std::initializer_list<std::string_view> pieces) {
    // The views may point into temporaries of the caller's expression, which live until this call
    // ends, so the pieces are copied here and no view is kept.
    for (const std::string_view piece : pieces) out += piece;
}

// Coordinates to a hundredth of a unit. The cast is needed because "%.2f" reads a double.
std::string num(long double v) {
    char s[48];
    std::snprintf(s, sizeof s, "%.2f", static_cast<double>(v));
    return s;
}

// Six decimals, as in combined_text(), so that the page's figures and its summary line agree.
std::string fixed6(double v) {
    char s[48];
    std::snprintf(s, sizeof s, "%.6f", v);
    return s;
}

// Turns trials, deviations and Z scores into SVG coordinates. The maxima start above zero so that
// y() and z_y() can divide by them, and they must be final before the first coordinate is taken,
// or parts of the picture would not line up.
struct Scale {
    long double trials = 0, dev_max = 1, z_max = 3;
    // Linear from the left edge to the right one: of 3000 trials, n = 1000 falls at 80 + 690 / 3 =
    // 310. Without trials everything falls on the left edge.
    long double x(long double n) const {
        return trials > 0 ? kLeft + (kRight - kLeft) * n / trials : kLeft;
    }
    // Zero lies at the panel's middle, 223, with 167 units to either side. The term is subtracted
    // so that positive deviations go up: dev_max lands on 56 and -dev_max on 390.
    long double y(long double d) const {
        return (kWalkTop + kWalkBottom) / 2 - d / dev_max * (kWalkBottom - kWalkTop) / 2;
    }
    // The same mapping about 500 with 60 units to either side: with z_max = 3.3, a Z of 1.96 lies
    // at 500 - 35.64 = 464.36.
    long double z_y(long double z) const {
        return (kZTop + kZBottom) / 2 - z / z_max * (kZBottom - kZTop) / 2;
    }
};

// Running totals at one point of the walk, not the figures of one run.
struct Point {
    long double trials, dev;
};

// Nothing is escaped here, so callers may pass only their own constants and the output of num().
std::string polyline(const char* id, const char* colour, double width, const std::string& points) {
    return std::string("<polyline id=\"") + id + "\" fill=\"none\" stroke=\"" + colour +
           "\" stroke-width=\"" + num(width) + "\" stroke-linejoin=\"round\" points=\"" + points +
           "\"/>\n";
}

// The text is escaped, but `extra` goes into the tag as it stands: it must be well-formed
// attributes with a leading space.
std::string text_at(long double x, long double y, const char* anchor, const std::string& text,
                    const char* extra = "") {
    return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" text-anchor=\"" + anchor + "\"" +
           extra + ">" + escaped(text) + "</text>\n";
}

// The envelope k * sqrt(n) (or its negative), denser where it bends.
std::string envelope(const Scale& s, long double k) {
    std::string points;
    for (int i = 0; i <= kEnvelopePoints; ++i) {
        // Squaring the fraction makes sqrt(n) grow in equal steps, so the points crowd near zero,
        // where the curve is steepest. Halfway through, f = 0.5 gives a quarter of the trials and
        // half of the final height.
        const long double f = static_cast<long double>(i) / kEnvelopePoints;
        const long double n = s.trials * f * f;
        if (!points.empty()) points += ' ';
        points += num(s.x(n)) + "," + num(s.y(k * std::sqrt(n)));
    }
    return points;
}

// `c` must be the combination of these same rows: the x scale comes from its trials, while the
// walk is summed again here, and the two must end at the same place. The scale is settled first,
// then the elements are written from back to front, since SVG paints later ones over earlier ones.
std::string svg_element(const std::vector<RunRow>& rows, const Combination& c) {
    std::vector<const RunRow*> counted;
    // The starting origin makes the walk one longer than `counted`: run i goes from walk[i] to
    // walk[i + 1].
    std::vector<Point> walk{{0, 0}};
    for (const RunRow& r : rows) {
        if (!r.counts()) continue;
        counted.push_back(&r);
        walk.push_back({walk.back().trials + static_cast<long double>(r.trials),
                        walk.back().dev + static_cast<long double>(r.dev)});
    }
    Scale s;
    s.trials = static_cast<long double>(c.trials);
    // The height must hold the 99 % envelope at its widest and the walk's furthest point, plus a
    // tenth. For 3000 trials the envelope ends at 2.58 * 54.77 = 141.3, so dev_max is 155.4 unless
    // the walk strays further. The floor of 1 keeps the scale usable when there are no trials.
    s.dev_max = std::max<long double>(1, 2.58L * std::sqrt(s.trials));
    for (const Point& p : walk) s.dev_max = std::max(s.dev_max, std::fabs(p.dev));
    s.dev_max *= 1.1L;
    // Starting from 3 keeps the lines at 1.96 inside the panel however small the scores are. The
    // division relies on counted runs having N > 0, which the rule ensures: bad_trials cannot be
    // taken back in.
    for (const RunRow* r : counted)
        s.z_max =
            std::max(s.z_max, std::fabs(r->dev / std::sqrt(static_cast<long double>(r->trials))));
    s.z_max *= 1.1L;

    // The data attributes let a reader turn coordinates back into figures: a deviation is (data-y0
    // - y) / data-y-unit. With dev_max = 155.4 the unit is 167 / 155.4, about 1.07.
    std::string out =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kPlotWidth) +
        "\" height=\"" + std::to_string(kPlotHeight) + "\" viewBox=\"0 0 " +
        std::to_string(kPlotWidth) + " " + std::to_string(kPlotHeight) +
        "\" font-family=\"sans-serif\" font-size=\"13\"" + " data-x0=\"" + num(s.x(0)) +
        "\" data-x1=\"" + num(s.x(s.trials)) + "\" data-y0=\"" + num(s.y(0)) + "\" data-y-unit=\"" +
        std::to_string(static_cast<double>((kWalkBottom - kWalkTop) / 2 / s.dev_max)) + "\">\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    out += text_at(kLeft, 22, "start", "cumulative deviation of the runs that count",
                   " font-size=\"15\" font-weight=\"bold\"");
    out += text_at(kLeft, 42, "start", combined_text(c), " id=\"combined\"");
    // The rotation is about the text's own anchor, so these coordinates must match those given to
    // text_at(); about another point the word would swing away from its place.
    const std::string middle = num((kWalkTop + kWalkBottom) / 2);
    out += text_at(24, (kWalkTop + kWalkBottom) / 2, "middle", "deviation",
                   (" transform=\"rotate(-90 24 " + middle + ")\"").c_str());
    // Frames and the zero lines.
    out += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(kWalkTop) + "\" width=\"" +
           num(kRight - kLeft) + "\" height=\"" + num(kWalkBottom - kWalkTop) +
           "\" fill=\"none\" stroke=\"#999999\"/>\n";
    out += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(kZTop) + "\" width=\"" +
           num(kRight - kLeft) + "\" height=\"" + num(kZBottom - kZTop) +
           "\" fill=\"none\" stroke=\"#999999\"/>\n";
    out += "<line x1=\"" + num(kLeft) + "\" x2=\"" + num(kRight) + "\" y1=\"" + num(s.y(0)) +
           "\" y2=\"" + num(s.y(0)) + "\" stroke=\"#bbbbbb\"/>\n";
    // The solid line is zero, where the bars start; the dashed ones mark the 95 % limits of a
    // single run.
    for (const long double z : {-1.96L, 0.0L, 1.96L})
        out += "<line class=\"z-line\" x1=\"" + num(kLeft) + "\" x2=\"" + num(kRight) + "\" y1=\"" +
               num(s.z_y(z)) + "\" y2=\"" + num(s.z_y(z)) + "\" stroke=\"#bbbbbb\"" +
               (z != 0 ? " stroke-dasharray=\"4 3\"" : "") + "/>\n";
    // Axes' words and figures.
    out += text_at(kLeft - 6, kWalkTop + 10, "end", std::to_string(std::llround(s.dev_max)));
    out += text_at(kLeft - 6, s.y(0) + 4, "end", "0");
    // The label is the scale's edge rounded to a whole number, so it is approximate: 155.4 reads
    // as 155.
    out += text_at(kLeft - 6, kWalkBottom, "end", "-" + std::to_string(std::llround(s.dev_max)));
    out += text_at(kLeft, kWalkBottom + 18, "start", "0");
    // The total is a Wide, which std::to_string does not take.
    out += text_at(kRight, kWalkBottom + 18, "end", whole_text(c.trials) + " trials");
    out +=
        text_at((kLeft + kRight) / 2, kWalkBottom + 18, "middle", "trials counted, run after run");
    out += text_at(kLeft, kZTop - 8, "start", "each run's Z (dashed: \u00b11.96)");
    out += text_at(kLeft - 6, kZTop + 10, "end", std::to_string(std::llround(s.z_max)));
    out += text_at(kLeft - 6, kZBottom, "end", "-" + std::to_string(std::llround(s.z_max)));

    // The frames and axes stay, but envelopes over zero trials would shrink to a point, so a
    // notice takes their place. This return has to close the svg element itself.
    if (counted.empty()) {
        out += text_at((kLeft + kRight) / 2, (kWalkTop + kWalkBottom) / 2, "middle",
                       "no run counts", " class=\"empty\" font-size=\"18\"");
        return out + "</svg>\n";
    }
    // Drawn before the walk so that the walk and its circles stay visible where they cross.
    out += polyline("envelope-99-upper", k99Colour, 1.5, envelope(s, 2.58L));
    out += polyline("envelope-99-lower", k99Colour, 1.5, envelope(s, -2.58L));
    out += polyline("envelope-95-upper", k95Colour, 1.5, envelope(s, 1.96L));
    out += polyline("envelope-95-lower", k95Colour, 1.5, envelope(s, -1.96L));
    // One label sits above the end of its curve and the other below, which keeps them apart. Their
    // fills repeat k99Colour and k95Colour and must change with them.
    out += text_at(kRight - 4, s.y(2.58L * std::sqrt(s.trials)) - 4, "end", "99 %",
                   " fill=\"#c00000\"");
    out += text_at(kRight - 4, s.y(1.96L * std::sqrt(s.trials)) + 14, "end", "95 %",
                   " fill=\"#e08000\"");
    for (std::size_t i = 0; i < counted.size(); ++i) {
        const RunRow& r = *counted[i];
        // Worked out from the figures again, since r.z is only the text the program printed.
        const long double z = r.dev / std::sqrt(static_cast<long double>(r.trials));
        // where() contains a file name, so it is escaped before it goes into an attribute or a
        // title.
        const std::string data = " data-where=\"" + escaped(where(r)) + "\" data-trials=\"" +
                                 std::to_string(r.trials) + "\" data-deviation=\"" +
                                 std::to_string(r.dev) + "\" data-z=\"" +
                                 fixed6(static_cast<double>(z)) + "\"";
        const std::string title = "<title>" + escaped(where(r)) + ": " + std::to_string(r.trials) +
                                  " trials, deviation " + std::to_string(r.dev) + ", Z " +
                                  fixed6(static_cast<double>(z)) + "</title>";
        const long double x0 = s.x(walk[i].trials), x1 = s.x(walk[i + 1].trials);
        // A rect cannot have a negative height, so the two ends are put in order. With z_max = 3.3
        // a Z of -2 hangs from 500 down to 536.36, and a positive one stands on 500.
        const long double top = std::min(s.z_y(z), s.z_y(0)), bottom = std::max(s.z_y(z), s.z_y(0));
        // One unit is taken off the width as a gap between neighbours: 1000 of 3000 trials give
        // 230 - 1 = 229. The minimum sizes keep a very short run, or one with Z = 0, visible. The
        // title inside the rect is what a browser shows when the pointer rests on it.
        append(out, {"<rect class=\"run\"", data, " x=\"", num(x0), "\" y=\"", num(top),
                     "\" width=\"", num(std::max<long double>(1, x1 - x0 - 1)), "\" height=\"",
                     num(std::max<long double>(0.5, bottom - top)), "\" fill=\"", kBarColour, "\">",
                     title, "</rect>\n"});
        // The figure too where the bar leaves room for it.
        if (x1 - x0 >= 56)
            out += text_at((x0 + x1) / 2, z >= 0 ? top - 4 : bottom + 13, "middle", num(z),
                           " class=\"run-z\" font-size=\"11\"");
    }
    std::string points;
    // The origin is included, so the line starts at zero and not at the end of the first run.
    for (const Point& p : walk) {
        if (!points.empty()) points += ' ';
        points += num(s.x(p.trials)) + "," + num(s.y(p.dev));
    }
    out += polyline("walk", kWalkColour, 2.5, points);
    // A pass of its own after the polyline, so that the circles lie on top of it. Each sits at its
    // run's end, hence i + 1.
    for (std::size_t i = 0; i < counted.size(); ++i) {
        const RunRow& r = *counted[i];
        const long double z = r.dev / std::sqrt(static_cast<long double>(r.trials));
        append(out, {"<circle class=\"run\" data-where=\"", escaped(where(r)), "\" data-z=\"",
                     fixed6(static_cast<double>(z)), "\" cx=\"", num(s.x(walk[i + 1].trials)),
                     "\" cy=\"", num(s.y(walk[i + 1].dev)), "\" r=\"3\" fill=\"", kWalkColour,
                     "\"><title>", escaped(where(r)), ": Z ", fixed6(static_cast<double>(z)),
                     "</title></circle>\n"});
    }
    return out + "</svg>\n";
}

}  // namespace

// The XML declaration is only for the standalone file; page_html() embeds svg_element() without
// it, since HTML does not allow one in its body.
std::string plot_svg(const std::vector<RunRow>& rows, const Combination& c) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + svg_element(rows, c);
}

std::string page_html(const std::vector<RunRow>& rows, const Combination& c,
                      const Include& include) {
    // The policy lets the page load nothing and use only inline styles, so a script, image or
    // outside stylesheet added later would be blocked until the policy changes too.
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'\">\n<title>orvane's runs combined</title>\n<style>\n"
        "body { font-family: sans-serif; margin: 16px; color: #111; }\n"
        "table { border-collapse: collapse; font-size: 13px; }\n"
        "th, td { border: 1px solid #ccc; padding: 2px 6px; text-align: left; }\n"
        "td.number { text-align: right; font-variant-numeric: tabular-nums; }\n"
        "tr.left-out { color: #777; }\n"
        "</style>\n</head>\n<body>\n<h1>orvane's runs combined</h1>\n";
    out += "<p id=\"combined\">" + escaped(combined_text(c)) + "</p>\n";
    out += "<table id=\"figures\">\n";
    // Escapes the value but not the name, which must be a literal free of markup.
    const auto figure = [&out](const char* name, const std::string& value) {
        out += std::string("<tr><th>") + name + "</th><td class=\"number\">" + escaped(value) +
               "</td></tr>\n";
    };
    figure("runs", std::to_string(c.runs));
    figure("trials", whole_text(c.trials));
    figure("deviation", whole_text(c.dev));
    // Left blank when no run counts, because the defaults of 0 and 1 would look like a result.
    figure("Z", c.runs ? fixed6(c.z) : "");
    figure("p (two-sided)", c.runs ? fixed6(c.p) : "");
    figure("runs left out", std::to_string(c.runs_left_out));
    figure("lines skipped", std::to_string(c.skipped_lines));
    out += "</table>\n<div id=\"plot\">\n" + svg_element(rows, c) + "</div>\n";
    out += "<h2>The rule</h2>\n";
    // Without a width limit each of the two sentences stays on one line, so the first newline is
    // the border between them.
    const std::string rule = rule_text(include, std::string::npos);
    out += "<p id=\"rule\">" + escaped(rule.substr(0, rule.find('\n'))) + "</p>\n";
    // The 2 accounts for the newline between the sentences and the one at the end: for "A.\nB.\n"
    // the size is 6 and the newline is at 2, so two characters from position 3 give "B.".
    out += "<p id=\"taken-back\">" +
           escaped(rule.substr(rule.find('\n') + 1, rule.size() - rule.find('\n') - 2)) + "</p>\n";
    out +=
        "<h2>Runs</h2>\n<table id=\"runs\">\n<thead><tr><th>where</th><th>start</th>"
        "<th>source</th><th>trials</th><th>deviation</th><th>Z</th><th>counts</th>"
        "<th>reasons</th></tr></thead>\n<tbody>\n";
    // Runs left out are listed too, greyed by their class. Without a readable report the figures
    // stay blank, so that the default zeros are not taken for measurements.
    for (const RunRow& r : rows) {
        out += std::string("<tr class=\"") + (r.counts() ? "counts" : "left-out") + "\"><td>" +
               escaped(where(r)) + "</td><td>" + escaped(r.when) + "</td><td>" + escaped(r.source) +
               "</td><td class=\"number\">" + (r.report ? std::to_string(r.trials) : "") +
               "</td><td class=\"number\">" + (r.report ? std::to_string(r.dev) : "") +
               "</td><td class=\"number\">" + (r.report ? escaped(r.z) : "") + "</td><td>" +
               (r.counts() ? "yes" : "no") + "</td><td class=\"reasons\">" +
               escaped(reasons_text(r)) + "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n<h2>Left out</h2>\n";
    const std::string left = left_out_text(c);
    out += "<p id=\"left-out-summary\">" + escaped(left.empty() ? "no run left out" : left) +
           "</p>\n<ul id=\"left-out\">\n";
    // Run by run with full reasons, where the summary above gives only a count for each kind.
    for (const RunRow& r : rows)
        if (!r.counts())
            out += "<li>" + escaped(where(r)) + ": " + escaped(reasons_text(r)) + "</li>\n";
    out += "</ul>\n";
    const std::string skipped = skipped_text(c);
    if (!skipped.empty()) out += "<p id=\"skipped\">" + escaped(skipped) + "</p>\n";
    return out + "</body>\n</html>\n";
}

}  // namespace combine
