#pragma once

#include <string>

/// The 8-bit RGB colour of a digital stain, with its text form "#rrggbb".
struct StainColor
{
    StainColor() = default;
    StainColor(unsigned char red, unsigned char green, unsigned char blue) : r(red), g(green), b(blue) {}
    /// Parses "#rrggbb": the first character is dropped whatever it is, the rest is read as a
    /// base-16 number as strtol reads it (white space, sign and "0x" accepted, the digits up to
    /// the first other character, none giving 0), saturated to the 32-bit signed range; red,
    /// green and blue are its bits 16-23, 8-15 and 0-7. An empty text throws std::out_of_range.
    explicit StainColor(const std::string& text);

    /// "#" and two lower-case hexadecimal digits per channel: (255, 0, 0) gives "#ff0000".
    std::string toHexString() const;

    bool operator==(const StainColor& other) const;
    /// By (r, g, b).
    bool operator<(const StainColor& other) const;

    unsigned char r = 0;
    unsigned char g = 0;
    unsigned char b = 0;
};
