/*
 * Converts a stain colour between a text such as "#1a2b3c" and three byte channels, and compares
 * colours channel by channel, r first.
 */
#include "algochain/StainColor.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <tuple>

StainColor::StainColor(const std::string& text)
{
    // substr throws std::out_of_range for an empty text before anything is assigned.
    const std::string digits = text.substr(1);
    errno = 0;
    // Parsing ends at the first character that is not hexadecimal; with no digits at all the
    // result is 0, which is black.
    long parsed = std::strtol(digits.c_str(), nullptr, 16);
    // long is wider than 32 bits here: saturate as a 32-bit strtol would.
    if (parsed > INT32_MAX)
        parsed = INT32_MAX;
    else if (parsed < INT32_MIN)
        parsed = INT32_MIN;
    const auto value = static_cast<std::uint32_t>(static_cast<std::int32_t>(parsed));
    // For "#1a2b3c" the channels are 0x1a, 0x2b and 0x3c; bits above the low 24 are dropped.
    r = static_cast<unsigned char>((value >> 16) & 0xffu);
    g = static_cast<unsigned char>((value >> 8) & 0xffu);
    b = static_cast<unsigned char>(value & 0xffu);
}

std::string StainColor::toHexString() const
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text(7, '#');
    int position = 1;
    for (unsigned char channel : {r, g, b}) {
        // High half first, so a channel of 10 gives "0a" and the text keeps its seven characters.
        text[position++] = HEX[channel >> 4];
        text[position++] = HEX[channel & 0x0f];
    }
    return text;
}

bool StainColor::operator==(const StainColor& other) const
{
    return r == other.r && g == other.g && b == other.b;
}

bool StainColor::operator<(const StainColor& other) const
{
    return std::tie(r, g, b) < std::tie(other.r, other.g, other.b);
}
