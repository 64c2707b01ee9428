// Writing and reading JSON.
#include "pc/json/json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace pc::json {
namespace {

// The length of the valid UTF-8 sequence at the start of `s`, 0 when it is
// none; its code point in *decoded.
std::size_t utf8_length(std::string_view s, std::uint32_t* decoded) {
    // Precondition: `s` has at least one byte, since byte(0) is read unchecked; quote's loop
    // guarantees it. The cast to unsigned matters where char is signed, as a byte from 0x80 up
    // would fail the range comparisons below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = byte(0);
    std::size_t n;
    std::uint32_t code;
    if (c < 0x80) {
        *decoded = c;
        return 1;
    }
    // 0xC0 and 0xC1 could only start an overlong form of a code below 0x80, so leaving them out
    // here is why the overlong check further down needs no case for n == 2.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    if ((n == 3 && code < 0x800) || (n == 4 && (code < 0x10000 || code > 0x10FFFF))) return 0;
    if (code >= 0xD800 && code <= 0xDFFF) return 0;
    *decoded = code;
    return n;
}

// Characters that a terminal or a text view acts on rather than shows: the
// C1 controls (U+009B is a CSI of its own) and the marks, embeddings,
// overrides and isolates that reorder the text around them. Written as
// \u escapes, a journal shown with cat, tail or less shows them as text.
bool acts_on_display(std::uint32_t code) {
    return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// Holds for codes up to 0xFFFF only: backslash, u, four digits and the terminator take 7 of the 8
// bytes, and a larger code would need a surrogate pair. The callers pass at most 0x2069.
void append_escape(std::string& out, std::uint32_t code) {
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04x", unsigned(code));
    out += text;
}

// The inverse of utf8_length, without its checks: the caller must have ruled out surrogates and
// codes past 0x10FFFF, as Reader::string does. U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            append_escape(out, c);
        } else {
            std::uint32_t code = 0;
            const std::size_t n = utf8_length(text.substr(i), &code);
            if (n == 0) {
                out += "\xEF\xBF\xBD";  // U+FFFD
                // Only one byte is skipped, so that a valid character after a broken sequence
                // survives: E2 82 followed by 'A' gives two U+FFFD and then the A.
                ++i;
                continue;
            }
            if (acts_on_display(code))
                append_escape(out, code);
            else
                out.append(text.substr(i, n));
            i += n;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

// Whole numbers don't pass through a double, so those above 2^53 keep all their digits.
std::string number(std::uint64_t value) { return std::to_string(value); }
std::string number(std::int64_t value) { return std::to_string(value); }

std::string number(double value) {
    if (!std::isfinite(value)) return "null";  // JSON has no NaN or infinity
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    // The shortest form that reads back the same.
    for (int digits = 1; digits < 17; ++digits) {
        // Tries 1 to 16 significant digits and takes the first that strtod turns back into the
        // same double: 0.1 stops at one digit, 100.0 at one digit as 1e+02. If none does, the 17
        // digits in `text` are enough for any double.
        char shorter[32];
        std::snprintf(shorter, sizeof shorter, "%.*g", digits, value);
        if (std::strtod(shorter, nullptr) == value) return shorter;
    }
    return text;
}

// A linear search, so the first of several members with the same name wins. The pointer leads into
// this Value and lasts only as long as its members stay unchanged.
const Value* Value::get(std::string_view key) const {
    for (const auto& [name, value] : members_)
        if (name == key) return &value;
    return nullptr;
}

// A recursive descent parser for a single use. Its methods share the position at_, which only
// moves forward except where number rewinds it, and report failure by returning false with error_
// set; whole turns that into the Result.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    Result<Value> whole() {
        Value v;
        if (!value(v, 0)) return fail(error_);
        blanks();
        if (at_ != text_.size()) return fail(where("text after the value"));
        return v;
    }

private:
    // Deep enough for any journal, shallow enough for the stack.
    static constexpr int kDeepest = 64;

    // A value holds values: the recursion is bounded by kDeepest.
    // NOLINTNEXTLINE(misc-no-recursion)
    bool value(Value& v, int depth) {
        blanks();
        // The outermost value has depth 0 and each container adds one, so a value inside 64
        // containers is still read and one inside 65 is refused.
        if (depth > kDeepest) return bad("values nested too deep");
        if (at_ >= text_.size()) return bad("a value");
        const char c = text_[at_];
        if (c == '{') return object(v, depth);
        if (c == '[') return array(v, depth);
        if (c == '"') {
            v.kind_ = Value::Kind::string;
            return string(v.string_);
        }
        if (word("true")) {
            v.kind_ = Value::Kind::boolean;
            v.boolean_ = true;
            return true;
        }
        if (word("false")) {
            v.kind_ = Value::Kind::boolean;
            return true;
        }
        // `v` must come in freshly built: null is its default kind, just as false is the default
        // of boolean_ above.
        if (word("null")) return true;
        return number(v);
    }

    // NOLINTNEXTLINE(misc-no-recursion)
    bool object(Value& v, int depth) {
        v.kind_ = Value::Kind::object;
        ++at_;
        blanks();
        // The empty object is settled before the loop, so that after a comma a name is required
        // and {"a":1,} is refused.
        if (take('}')) return true;
        for (;;) {
            blanks();
            std::string key;
            // When string itself fails, its more precise message stands, because bad keeps the
            // first error.
            if (at_ >= text_.size() || text_[at_] != '"' || !string(key))
                return bad("a member's name");
            blanks();
            if (!take(':')) return bad("':'");
            Value member;
            if (!value(member, depth + 1)) return false;
            v.members_.emplace_back(std::move(key), std::move(member));
            blanks();
            if (take('}')) return true;
            if (!take(',')) return bad("',' or '}'");
        }
    }

    // NOLINTNEXTLINE(misc-no-recursion)
    bool array(Value& v, int depth) {
        v.kind_ = Value::Kind::array;
        ++at_;
        blanks();
        if (take(']')) return true;
        for (;;) {
            Value item;
            if (!value(item, depth + 1)) return false;
            v.items_.push_back(std::move(item));
            blanks();
            if (take(']')) return true;
            if (!take(',')) return bad("',' or ']'");
        }
    }

    // The caller has already seen the opening quote at at_. Bytes other than escapes are appended
    // as they are, with no check that they are valid UTF-8.
    bool string(std::string& out) {
        ++at_;  // the opening quote
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20)
                return bad("no control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) break;
            const char e = text_[at_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::uint32_t code = 0;
                    if (!hex4(code)) return bad("four hex digits after \\u");
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        std::uint32_t low = 0;
                        if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
                            return bad("the second half of a surrogate pair");
                        // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600.
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code <= 0xDFFF) {
                        return bad("no lone second half of a surrogate pair");
                    }
                    append_utf8(out, code);
                    break;
                }
                default: return bad("a known escape");
            }
        }
        return bad("the end of the string");
    }

    bool hex4(std::uint32_t& code) {
        // at_ never passes the end of the text, so the subtraction cannot wrap.
        if (text_.size() - at_ < 4) return false;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= std::uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                code |= std::uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                code |= std::uint32_t(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // JSON's grammar of a number, then strtod for its value.
    bool number(Value& v) {
        const std::size_t start = at_;
        const auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
            return at_ > from;
        };
        take('-');
        // A leading zero stands alone: of 012 only the 0 is taken, and the caller then refuses the
        // 12 as unexpected text.
        if (take('0')) {
        } else if (!digits()) {
            // Back to the start, so that the error for "-x" names the place of the minus sign.
            at_ = start;
            return bad("a value");
        }
        if (take('.') && !digits()) return bad("digits after the point");
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (!take('+')) take('-');
            if (!digits()) return bad("digits of the exponent");
        }
        v.kind_ = Value::Kind::number;
        v.string_ = text_.substr(start, at_ - start);
        // strtod needs a terminated string, which the view is not, hence the copy in string_. That
        // copy also keeps 18446744073709551615 exact where number_ rounds it to 2^64.
        v.number_ = std::strtod(v.string_.c_str(), nullptr);
        return true;
    }

    // What follows the word is not looked at: in "truex" the x is left for the caller to refuse.
    bool word(std::string_view w) {
        if (text_.substr(at_, w.size()) != w) return false;
        at_ += w.size();
        return true;
    }
    // Moves on only when the character matches, and is false at the end of the text, so callers
    // need no bounds check.
    bool take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    void blanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    std::string where(const std::string& what) const {
        // Places count bytes from 1: for "{} x" the text after the value is at character 4.
        return what + " at character " + std::to_string(at_ + 1);
    }
    bool bad(const std::string& expected) {
        // The innermost failure is reported first and must not be overwritten while the outer
        // calls return.
        if (error_.empty()) error_ = where("expected " + expected);
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::string error_;
};

Result<Value> parse(std::string_view text) { return Reader(text).whole(); }

}  // namespace pc::json
