// The display the picture is shown on, for the machine: the choice among
// the kinds there are (display_choices), each that does not open said in a
// line, a display of another kind made anew, and the snapshot PC_SNAPSHOT
// keeps when graphics is left.
#pragma once

#include <memory>

#include "pc/base/result.h"
#include "pc/clock/clock.h"
#include "pc/display/display.h"
#include "pc/settings/settings.h"
#include "pc/video/graphics_kit.h"

namespace pc {

class KeyQueue;
class ProgramEnd;
class Trace;

class MachineDisplay {
public:
    // `hooks`: given to every display made (the title, a closed or lost window).
    MachineDisplay(const Settings& settings, const Clock& clock, GraphicsKit& kit, KeyQueue& keys,
                   Trace& trace, ProgramEnd& end, WindowHooks hooks);

    // The first display of display_choices that opens; the last one's
    // failure when none does.
    Status open();
    // The display, if one was made, closed (graphics left, or the way out).
    void close();
    // The picture as PC_SNAPSHOT keeps it, the next of its numbered files.
    void take_snapshot();

    DisplayKind kind() const { return kind_; }
    // A window is shown, so keys can still come from it.
    bool window_shown() const { return display_ && kind_ == DisplayKind::window && kit_.active(); }
    // How the display presented the picture (none made: nothing).
    PresentStats present_stats() const {
        return display_ ? display_->present_stats() : PresentStats{};
    }

private:
    // The display of `kind`, made anew when the last one was of another kind.
    Display& backend(DisplayKind kind);

    const Settings& settings_;
    const Clock& clock_;
    GraphicsKit& kit_;
    KeyQueue& keys_;
    Trace& trace_;
    ProgramEnd& end_;
    const WindowHooks hooks_;
    std::unique_ptr<Display> display_;
    DisplayKind kind_ = DisplayKind::headless;  // of `display_`
    int snapshots_ = 0;
};

}  // namespace pc
