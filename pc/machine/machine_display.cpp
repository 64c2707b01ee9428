// The display the picture is shown on: chosen, opened, and its snapshot.
#include "pc/machine/machine_display.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "pc/end/program_end.h"
#include "pc/operator/operator_lines.h"
#include "pc/text/shown.h"
#include "pc/trace/trace.h"
#include "pc/video/png_writer.h"

namespace pc {

// Shows the kit's picture on one display at a time and saves it as PNG files. open() walks the
// candidate kinds in order and gets each display from backend(), which keeps one object and its
// kind together. close() leaves that object in place, so its figures can still be read and a later
// open() of the same kind reuses it. Snapshots are copied from the kit, not from the display. The
// constructor stores references, so what they refer to must outlive this object.
MachineDisplay::MachineDisplay(const Settings& settings, const Clock& clock, GraphicsKit& kit,
                               KeyQueue& keys, Trace& trace, ProgramEnd& end, WindowHooks hooks)
    : settings_(settings),
      clock_(clock),
      kit_(kit),
      keys_(keys),
      trace_(trace),
      end_(end),
      hooks_(std::move(hooks)) {}

Display& MachineDisplay::backend(DisplayKind kind) {
    // The null test matters because kind_ starts as headless: a first request for headless would
    // otherwise match and dereference nothing.
    if (!display_ || kind_ != kind) {
        display_ = make_display(kind, kit_, keys_, hooks_, settings_.window_scale);
        kind_ = kind;
    }
    return *display_;
}

// Each display that does not open is said in a line.
Status MachineDisplay::open() {
    const auto named = [](const char* name) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as unset.
        return value != nullptr && *value != '\0';
    };
    const std::vector<DisplayKind> choices =
        display_choices(settings_.display, named("DISPLAY") || named("WAYLAND_DISPLAY"),
                        isatty(STDOUT_FILENO) == 1);
    // Chosen for want of any other, a picture that goes nowhere is said.
    if (choices.size() == 1 && !settings_.display && settings_.snapshot_path.empty())
        say("no display, and standard output is no terminal: the picture is not shown "
            "(PC_SNAPSHOT=PATH.png keeps it)");
    // Only the return ends this loop, and choices must not be empty. With two choices, a failure
    // at 0 is said and 1 is tried; a failure at 1 is returned unsaid.
    for (std::size_t i = 0;; ++i) {
        Status opened = backend(choices[i]).open();
        if (opened || i + 1 == choices.size()) return opened;
        const DisplayKind next = choices[i + 1];
        say(std::string(choices[i] == DisplayKind::window ? "no window" : "not in the terminal") +
            ": " + opened.why() + "; " +
            (next == DisplayKind::terminal ? "the picture is drawn in this terminal instead"
                                           : "going on without showing the picture"));
    }
}

void MachineDisplay::close() {
    if (display_) display_->close();
}

void MachineDisplay::take_snapshot() {
    if (settings_.snapshot_path.empty()) return;
    auto picture = std::make_unique<Picture>();
    kit_.copy_picture(*picture);
    // The count rises before the write, from 1, so a failed snapshot still uses up its number.
    const std::string path = snapshot_name(settings_.snapshot_path, ++snapshots_);
    if (const Status written = write_png(path, *picture); written) {
        trace_.event(clock_.now(), "snapshot %s", Trace::quote(path).c_str());
    } else {
        end_.incomplete(shown_setting("PC_SNAPSHOT", settings_.snapshot_path) + ": " +
                        written.why() + "; the snapshot is not written");
    }
}

}  // namespace pc
