// pc::parse_key_script on any text. Every key it reads is one code, or 0 and a
// scan code; a break key is Ctrl-C's 3; times never go back; a refusal names
// the item and what was expected.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "pc/console/key_script.h"

// Parses the text twice, then takes one of two paths: a refusal has only its message checked,
// while an accepted script is walked key by key against the time of the key before.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto keys = pc::parse_key_script(text);
    const std::string& error = keys.why();
    const auto again = pc::parse_key_script(text);
    // Compares the outcome and the message only; the keys of the two readings are not compared.
    fuzz::check(keys.ok() == again.ok() && error == again.why(),
                [] { return std::string("the same text read twice gives two answers"); });
    if (!keys) {
        fuzz::check(error.find("item ") != error.npos && error.find("expected") != error.npos, [&] {
            return "refusal " + fuzz::shown(error) + " names no item or what was expected";
        });
        // A refusal is a valid answer, and there are no keys to walk after it.
        return 0;
    }

    pc::Nanos previous = 0;
    for (std::size_t i = 0; i < keys->size(); ++i) {
        const pc::ScriptedKey& key = (*keys)[i];
        const auto where = [&] {
            return "key " + std::to_string(i + 1) + " of " + fuzz::shown(text) + ": ";
        };
        // The size is tested before codes[0] is read, so an empty list fails the check without
        // being indexed.
        fuzz::check(key.codes.size() == 1 || (key.codes.size() == 2 && key.codes[0] == 0), [&] {
            return where() + "expected one code or 0 and a scan code, found " +
                   std::to_string(key.codes.size()) + " codes";
        });
        fuzz::check(!key.is_break || key.codes == std::vector<std::uint8_t>{3},
                    [&] { return where() + "a break key must be code 3"; });
        // Equal times pass, so keys may share an instant; the first is held against 0.
        fuzz::check(key.at >= previous && key.at <= pc::kNever / 2, [&] {
            return where() + "at " + std::to_string(key.at) + " ns, expected from " +
                   std::to_string(previous) + " ns on, in the clock's range";
        });
        // After a key at 500 ns, a key on a wait must also carry 500.
        fuzz::check(!key.on_wait || key.at == previous,
                    [&] { return where() + "a key given on a wait takes no time of its own"; });
        // Moved on only after both time checks, which need the preceding key's time.
        previous = key.at;
    }
    return 0;
}
