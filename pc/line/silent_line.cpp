// The silent line.
#include "pc/line/silent_line.h"

namespace pc {
namespace {

// Backs a port with a line that delivers nothing: polls come back empty, the format is ignored,
// and only the description differs from one silent line to another.
class SilentLine final : public LineSource {
public:
    explicit SilentLine(std::string description) : description_(std::move(description)) {}

    std::string describe() const override { return description_; }
    bool is_simulated() const override { return true; }
    std::optional<LineEvent> poll(Nanos) override { return std::nullopt; }
    Nanos next_event_time() const override { return kNever; }
    // True from the start, since no event can ever come.
    bool finished() const override { return true; }
    void set_format(const LineFormat&) override {}

private:
    std::string description_;
};

}  // namespace

std::unique_ptr<LineSource> make_silent_line(std::string description) {
    return std::make_unique<SilentLine>(std::move(description));
}

}  // namespace pc
