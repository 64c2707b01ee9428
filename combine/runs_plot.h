// A picture of the combination: the cumulative deviation over the counted
// trials, run after run, against the 95 % and 99 % envelopes of a fair walk
// (±1.96 and ±2.58 times the square root of the trials so far), and each
// counted run's Z as a bar as wide as its trials; as an SVG file, or inside a
// self-contained HTML page with the table, the runs left out with their
// reasons and the combined figures. Text only: no library draws it.
//
// The SVG is kPlotWidth x kPlotHeight user units (pixels at 100 %). Its
// elements carry ids and classes a reader (or a test) finds them by:
//   #walk                    polyline, the cumulative deviation, one point a run end
//   #envelope-95-upper/-lower, #envelope-99-upper/-lower   polylines
//   .run (data-where, data-trials, data-deviation, data-z)   a circle at each
//                            run's end on the walk, and a rect in the Z panel
//   #combined                text, the combined figures
// and the root's data-x0, data-x1 (the walk's x of 0 and of all the trials),
// data-y0 (its y of deviation 0) and data-y-unit (units per step of deviation).
#pragma once

#include <string>
#include <vector>

#include "combine/runs_table.h"

namespace combine {

constexpr int kPlotWidth = 800, kPlotHeight = 600;

// The plot as a standalone SVG document.
std::string plot_svg(const std::vector<RunRow>& rows, const Combination& c);

// The page: the combined figures, the plot, the rule, every run with its
// reasons, and the runs left out.
std::string page_html(const std::vector<RunRow>& rows, const Combination& c,
                      const Include& include);

}  // namespace combine
