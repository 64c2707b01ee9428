// Decoding terminal key sequences into PC key codes.
#include "pc/console/key_decoder.h"

#include <string_view>

namespace pc {

namespace scan_code {

std::uint8_t alt(unsigned char c) {
    // Scan codes of the letter keys, a to z, as the keyboard's rows lay them out.
    static constexpr std::uint8_t kLetters[26] = {
        30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // a-m
        49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // n-z
    };
    if (c >= 'a' && c <= 'z') return kLetters[c - 'a'];
    if (c >= 'A' && c <= 'Z') return kLetters[c - 'A'];
    if (c >= '1' && c <= '9') return static_cast<std::uint8_t>(120 + (c - '1'));
    switch (c) {
        case '0': return 129;
        case '-': return 130;
        case '=': return 131;
        case '[': return 26;
        case ']': return 27;
        case ';': return 39;
        case '\'': return 40;
        case '`': return 41;
        case '\\': return 43;
        case ',': return 51;
        case '.': return 52;
        case '/': return 53;
        default: return 0;
    }
}

}  // namespace scan_code

namespace {

constexpr std::uint8_t kEsc = 27;

bool is_parameter(std::uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool is_intermediate(std::uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool is_final(std::uint8_t b) { return b >= 0x40 && b <= 0x7E; }

void emit_extended(std::uint8_t scan, std::vector<std::uint8_t>& out) {
    out.push_back(0);
    out.push_back(scan);
}

// A byte outside any sequence. NUL (Ctrl+@) is the PC's extended key 3, so
// that a 0 in the output always starts a pair.
void decode_plain(std::uint8_t byte, std::vector<std::uint8_t>& out) {
    if (byte == 0)
        emit_extended(3, out);
    else
        out.push_back(byte == 127 ? 8 : byte);
}

// A run of decimal digits as a number; -1 when empty or not all digits.
// Saturates well above any key number, so long runs cannot overflow.
int field_number(std::string_view field) {
    if (field.empty()) return -1;
    int value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return -1;
        if (value < 10000) value = value * 10 + (c - '0');
    }
    return value;
}

bool all_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The key of a "number ~" sequence, or 0.
std::uint8_t tilde_key(int number) {
    using namespace scan_code;
    switch (number) {
        case 1:
        case 7: return kHome;
        case 4:
        case 8: return kEnd;
        case 2: return kInsert;
        case 3: return kDelete;
        case 5: return kPageUp;
        case 6: return kPageDown;
        case 11:
        case 12:
        case 13:
        case 14:
        case 15: return function_key(number - 10);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21: return function_key(number - 11);
        case 23: return function_key(11);
        case 24: return function_key(12);
        default: return 0;
    }
}

// The key of a final letter shared by the CSI and SS3 forms, or 0.
std::uint8_t letter_key(std::uint8_t final_byte) {
    using namespace scan_code;
    switch (final_byte) {
        case 'A': return kUp;
        case 'B': return kDown;
        case 'C': return kRight;
        case 'D': return kLeft;
        case 'H': return kHome;
        case 'F': return kEnd;
        case 'P': return function_key(1);
        case 'Q': return function_key(2);
        case 'R': return function_key(3);
        case 'S': return function_key(4);
        default: return 0;
    }
}

}  // namespace

void KeyDecoder::begin(Nanos now) {
    pending_[0] = kEsc;
    length_ = 1;
    overlong_ = false;
    started_ = now;
}

void KeyDecoder::append(std::uint8_t byte) {
    if (length_ < kMaxSequence)
        pending_[length_++] = byte;
    else
        overlong_ = true;
}

void KeyDecoder::feed(std::uint8_t byte, Nanos now, std::vector<std::uint8_t>& out) {
    flush(now, out);
    if (length_ == 0) {
        if (byte == kEsc)
            begin(now);
        else
            decode_plain(byte, out);
        return;
    }
    if (byte == kEsc) {
        // Terminals never put ESC inside a sequence: the one pending was typed.
        resolve(out);
        begin(now);
        return;
    }
    if (length_ == 1) {
        if (byte == '[' || byte == 'O') {
            append(byte);
            return;
        }
        reset();
        if (std::uint8_t scan = scan_code::alt(byte)) {
            emit_extended(scan, out);
        } else {
            out.push_back(kEsc);
            decode_plain(byte, out);
        }
        return;
    }
    feed_sequence(byte, out);
}

void KeyDecoder::feed_sequence(std::uint8_t byte, std::vector<std::uint8_t>& out) {
    if (!is_parameter(byte) && !is_intermediate(byte) && !is_final(byte)) {
        reset();
        decode_plain(byte, out);
        return;
    }
    if (length_ == 3 && pending_[1] == '[' && pending_[2] == '[') {
        // The linux console's F1-F5: ESC [ [ A to E.
        reset();
        if (byte >= 'A' && byte <= 'E') emit_extended(scan_code::function_key(byte - 'A' + 1), out);
        return;
    }
    // SS3 is ESC O, digits, final; CSI is ESC [, parameters, intermediates, final.
    const bool ss3 = pending_[1] == 'O';
    const bool opens_linux_key = !ss3 && length_ == 2 && byte == '[';
    const bool ends = !opens_linux_key && (ss3 ? !is_parameter(byte) : is_final(byte));
    if (!ends) {
        append(byte);
        return;
    }
    if (overlong_ || length_ >= kMaxSequence) {  // with its final byte, too long
        reset();
        return;
    }
    if (ss3)
        finish_ss3(byte, out);
    else
        finish_csi(byte, out);
    reset();
}

void KeyDecoder::finish_csi(std::uint8_t final_byte, std::vector<std::uint8_t>& out) {
    const std::string_view body(reinterpret_cast<const char*>(pending_.data()) + 2, length_ - 2);
    // Only "number" or "number;modifier": no intermediates, no private markers.
    const std::size_t semicolon = body.find(';');
    const std::string_view first = body.substr(0, semicolon);
    const std::string_view modifier =
        semicolon == std::string_view::npos ? std::string_view{} : body.substr(semicolon + 1);
    if (!all_digits(first) || !all_digits(modifier)) return;

    std::uint8_t scan = 0;
    if (final_byte == '~') {
        scan = tilde_key(field_number(first));
    } else if (first.empty() || field_number(first) == 1) {
        scan = final_byte == 'Z' ? scan_code::kShiftTab : letter_key(final_byte);
    }
    if (scan != 0) emit_extended(scan, out);
}

void KeyDecoder::finish_ss3(std::uint8_t final_byte, std::vector<std::uint8_t>& out) {
    const std::string_view modifier(reinterpret_cast<const char*>(pending_.data()) + 2,
                                    length_ - 2);
    if (!all_digits(modifier)) return;
    if (std::uint8_t scan = letter_key(final_byte)) emit_extended(scan, out);
}

void KeyDecoder::resolve(std::vector<std::uint8_t>& out) {
    if (length_ == 0) return;
    if (overlong_) {
        reset();
        return;
    }
    if (length_ == 1) {
        out.push_back(kEsc);
    } else {
        emit_extended(scan_code::alt(pending_[1]), out);
        for (std::size_t i = 2; i < length_; ++i) decode_plain(pending_[i], out);
    }
    reset();
}

void KeyDecoder::flush(Nanos now, std::vector<std::uint8_t>& out) {
    if (length_ != 0 && now >= deadline()) resolve(out);
}

void KeyDecoder::finish(std::vector<std::uint8_t>& out) { resolve(out); }

Nanos KeyDecoder::deadline() const {
    if (length_ == 0) return kNever;
    // Saturating, so that any time a caller passes is safe.
    return started_ > kNever - kEscapeTimeout ? kNever : started_ + kEscapeTimeout;
}

}  // namespace pc
