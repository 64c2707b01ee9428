// What the fuzz targets share: a failed expectation prints what was expected
// and what was found, then aborts, so that libFuzzer keeps the input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

// The input as a C string in a heap block of its exact size, so that a read
// past its terminator is caught by the address checker. Stops at the first
// NUL, as a C string from the environment or a command line would.
class CString {
public:
    CString(const std::uint8_t* data, std::size_t size) {
        std::size_t length = 0;
        while (length < size && data[length] != 0) ++length;
        text_ = new char[length + 1];
        for (std::size_t i = 0; i < length; ++i) text_[i] = char(data[i]);
        text_[length] = '\0';
        length_ = length;
    }
    ~CString() { delete[] text_; }
    CString(const CString&) = delete;
    CString& operator=(const CString&) = delete;

    const char* c_str() const { return text_; }
    std::string_view view() const { return {text_, length_}; }

private:
    char* text_ = nullptr;
    std::size_t length_ = 0;
};

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Printable form of a text for a failure message: non-printable bytes as \xNN.
inline std::string shown(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(b));
            out += hex;
        }
    }
    return out + "\"";
}

[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::abort();
}

// `describe` makes the message only when the check fails, so that checks
// cost nothing on the fuzzer's hot path.
template <class Describe>
void check(bool ok, Describe&& describe) {
    if (!ok) fail(describe());
}

}  // namespace fuzz
