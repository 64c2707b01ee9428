// Line formats in words, for the operator and the trace.
#include "pc/line/line_source.h"

#include <cctype>

namespace pc {

std::string LineFormat::describe() const {
    std::string text = std::to_string(baud);
    text += ' ';
    text += std::to_string(data_bits);
    text += static_cast<char>(std::toupper(static_cast<unsigned char>(parity)));
    if (stop_bits == 1)
        text += '1';
    else
        text += data_bits == 5 ? "1.5" : "2";
    return text;
}

}  // namespace pc
