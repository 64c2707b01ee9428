// The display that shows nothing: the picture stays in the kit's memory,
// where snapshots and tests read it.
#include "pc/display/display.h"

namespace pc {
namespace {

class HeadlessDisplay final : public Display {
public:
    Status open() override { return {}; }
    void close() override {}
};

}  // namespace

std::unique_ptr<Display> make_headless_display() { return std::make_unique<HeadlessDisplay>(); }

}  // namespace pc
