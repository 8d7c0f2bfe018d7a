/*
 * Turns status bits into text by walking a fixed table, so the names come out in table order. Each
 * named bit is cleared, and what remains is printed as one hexadecimal number: 0x22 gives "input
 * overflow, 0x20", and 0 gives an empty string.
 */
#include "stream_status.h"

#include <fmt/format.h>

namespace parlomi::audio {

std::string describe_status(unsigned long flags) {
    static constexpr struct {
        unsigned long flag;
        const char* name;
    } kNames[] = {
        {kInputUnderflow, "input underflow"},   {kInputOverflow, "input overflow"},
        {kOutputUnderflow, "output underflow"}, {kOutputOverflow, "output overflow"},
        {kPrimingOutput, "priming output"},
    };
    std::string text;
    for (const auto& entry : kNames) {
        if ((flags & entry.flag) != 0) {
            text += text.empty() ? "" : ", ";
            text += entry.name;
            flags &= ~entry.flag;
        }
    }
    if (flags != 0) {
        text += text.empty() ? "" : ", ";
        text += fmt::format("{:#x}", flags);
    }
    return text;
}

}  // namespace parlomi::audio
