// pc::parse_mode and the interpreter's mode command on any text. What it
// accepts is a format the UART can take; case does not change the answer;
// the command sets the port exactly when the parser accepts.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_check.h"
#include "pc/shell/command_interpreter.h"

namespace {

// Different formats per port, so that a field left out shows whose it took.
pc::LineFormat current_format(int com) {
    pc::LineFormat f;
    f.baud = com == 1 ? 1200 : 300;
    f.parity = com == 1 ? 'e' : 'o';
    f.data_bits = com == 1 ? 7 : 5;
    f.stop_bits = com == 1 ? 1 : 2;
    return f;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

std::string describe(const std::optional<pc::ModeCommand>& mode) {
    if (!mode) return "refused";
    return "COM" + std::to_string(mode->com) + " " + mode->format.describe() + " parity " +
           std::string(1, mode->format.parity);
}

bool same(const std::optional<pc::ModeCommand>& a, const std::optional<pc::ModeCommand>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->com == b->com && a->format == b->format);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto mode = pc::parse_mode(text, current_format);

    if (mode) {
        const pc::LineFormat& f = mode->format;
        fuzz::check((mode->com == 1 || mode->com == 2) && f.baud >= 1 && f.baud <= 4'000'000 &&
                        f.data_bits >= 5 && f.data_bits <= 8 &&
                        std::string_view("neoms").find(f.parity) != std::string_view::npos &&
                        (f.stop_bits == 1 || f.stop_bits == 2),
                    [&] {
                        return fuzz::shown(text) +
                               " gave a format the UART cannot take: " + describe(mode);
                    });
    }

    const auto shouted = pc::parse_mode(upper(text), current_format);
    fuzz::check(same(mode, shouted), [&] {
        return fuzz::shown(text) + ": " + describe(mode) + ", but in capitals " + describe(shouted);
    });

    // The same through the interpreter, as "mode <text>".
    std::optional<pc::ModeCommand> set;
    const pc::PortControl ports{current_format, [&](int com, const pc::LineFormat& f) {
                                    set = pc::ModeCommand{com, f};
                                }};
    std::string out;
    const int status = pc::run_builtin_command("mode " + std::string(text), ports, out);
    fuzz::check(same(set, mode) && status == (mode ? 0 : 1), [&] {
        return "mode " + fuzz::shown(text) + ": parser " + describe(mode) + ", command set " +
               describe(set) + " with status " + std::to_string(status);
    });
    fuzz::check(!out.empty() && out.back() == '\n', [&] {
        return "mode " + fuzz::shown(text) + ": expected a line of output, found " +
               fuzz::shown(out);
    });
    return 0;
}
