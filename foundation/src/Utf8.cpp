/*
 * Filters a byte string down to well-formed UTF-8. dropMalformedUtf8 walks the text, asks
 * sequenceLength for the length at each position and copies that many bytes, or skips one byte
 * where the answer is 0.
 */
#include "Utf8.h"

namespace zv::detail {

namespace {

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Length of the well-formed sequence at text[i], or 0 when it is malformed.
std::size_t sequenceLength(const std::string& text, std::size_t i)
{
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t rest = text.size() - i;
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    if (byte < 0x80)
        return 1;
    // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to 0 like a stray
    // continuation byte.
    if (byte >= 0xC2 && byte <= 0xDF)
        return rest >= 2 && isContinuation(at(1)) ? 2 : 0;
    if (byte >= 0xE0 && byte <= 0xEF) {
        if (rest < 3 || !isContinuation(at(1)) || !isContinuation(at(2)))
            return 0;
        if (byte == 0xE0 && at(1) < 0xA0)
            return 0; // overlong
        if (byte == 0xED && at(1) >= 0xA0)
            return 0; // surrogate
        return 3;
    }
    if (byte >= 0xF0 && byte <= 0xF4) {
        if (rest < 4 || !isContinuation(at(1)) || !isContinuation(at(2)) || !isContinuation(at(3)))
            return 0;
        if (byte == 0xF0 && at(1) < 0x90)
            return 0; // overlong
        if (byte == 0xF4 && at(1) >= 0x90)
            return 0; // above U+10FFFF
        return 4;
    }
    return 0;
}

} // namespace

std::string dropMalformedUtf8(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = sequenceLength(text, i);
        if (length == 0) {
            // Skips one byte, not a whole presumed sequence, so valid text right after it
            // survives: of E2 82 41, E2 and 82 go and 41 ('A') stays.
            ++i;
            continue;
        }
        result.append(text, i, length);
        i += length;
    }
    return result;
}

} // namespace zv::detail
