// The simulated random source.
#include "pc/line/sim_line.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <string>

#include "pc/line/char_pacer.h"

namespace pc {
namespace {

// One step of splitmix64 on an arbitrary counter value: a good 64-bit mix,
// so block j of the stream can be computed from the seed and j alone.
std::uint64_t mix64(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15u;

class SimLine final : public LineSource {
public:
    SimLine(std::optional<std::uint64_t> seed, std::uint32_t pinned_baud, const LineFormat& port)
        : seed_(seed),
          pinned_baud_(pinned_baud),
          pacer_(pinned_baud ? LineFormat{pinned_baud, 8, 'n', 1} : port) {}

    std::string describe() const override {
        std::string text = "simulated random source (";
        text += seed_ ? "seed " + std::to_string(*seed_) : std::string("system entropy");
        text += "), not hardware";
        if (pinned_baud_) text += ", " + std::to_string(pinned_baud_) + " baud";
        return text;
    }
    bool is_simulated() const override { return true; }

    std::optional<LineEvent> poll(Nanos now) override {
        // The hot path: called in every status poll, millions of times a second.
        if (now < pacer_.next()) return std::nullopt;
        LineEvent event{pacer_.next(), LineEventKind::byte, next_byte(), false};
        pacer_.advance();
        return event;
    }
    Nanos next_event_time() const override { return pacer_.next(); }
    bool finished() const override { return false; }

    Nanos char_time() const override { return pacer_.format().char_time(); }
    void set_format(const LineFormat& format) override {
        if (!pinned_baud_) pacer_.set_format(format);
    }

private:
    std::uint8_t next_byte() {
        const unsigned lane = unsigned(index_ % 8);
        if (seed_) {
            if (lane == 0) block_ = mix64(*seed_ + (index_ / 8 + 1) * kGolden);
        } else if (lane == 0) {
            block_ = entropy_word();
        }
        ++index_;
        return std::uint8_t(block_ >> (8 * lane));
    }

    std::uint64_t entropy_word() {
        if (pool_pos_ == pool_.size()) refill_pool();
        return pool_[pool_pos_++];
    }

    void refill_pool() {
        auto* bytes = reinterpret_cast<unsigned char*>(pool_.data());
        std::size_t have = 0;
        const std::size_t want = sizeof pool_;
        while (have < want) {
            const ssize_t got = getrandom(bytes + have, want - have, 0);
            if (got > 0) {
                have += std::size_t(got);
            } else if (got < 0 && errno == EINTR) {
                continue;
            } else {
                // No entropy call on this system: fall back to a stream seeded
                // from the clock, still unpredictable enough for a stand-in.
                std::uint64_t state = std::uint64_t(monotonic_now());
                for (auto& word : pool_) word = mix64(state += kGolden);
                break;
            }
        }
        pool_pos_ = 0;
    }

    std::optional<std::uint64_t> seed_;
    std::uint32_t pinned_baud_;
    CharPacer pacer_;
    std::uint64_t index_ = 0;  // of the next byte in the stream
    std::uint64_t block_ = 0;  // the 8 bytes index_ lies in
    std::array<std::uint64_t, 512> pool_{};
    std::size_t pool_pos_ = pool_.size();
};

}  // namespace

std::unique_ptr<LineSource> make_sim_line(std::optional<std::uint64_t> seed,
                                          std::uint32_t pinned_baud, const LineFormat& port) {
    return std::make_unique<SimLine>(seed, pinned_baud, port);
}

}  // namespace pc
