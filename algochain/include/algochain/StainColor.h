#pragma once

/// The 8-bit RGB colour of a digital stain.
struct StainColor
{
    StainColor() = default;
    StainColor(unsigned char red, unsigned char green, unsigned char blue) : r(red), g(green), b(blue) {}

    unsigned char r = 0;
    unsigned char g = 0;
    unsigned char b = 0;
};
