#pragma once

// Colour transfer function of 256 evenly spaced entries plus a background colour.
//
// The built-in maps are read-only after library load and may be read from any thread;
// invert() creates the inverse on first use without a lock.

#include <QMetaType>

#include <array>
#include <vector>

namespace zv {

struct ColorMap
{
    /// Control points are (position, red, green, blue) with positions in 0..1; they are
    /// resampled to 256 entries. Throws zv::LogicError("Invalid input points") when the points
    /// do not reach the last sample position 255/256.
    ColorMap(std::vector<std::array<double, 4>> controlPoints, std::array<double, 3> background);
    virtual ~ColorMap();

    ColorMap(const ColorMap&) = delete;
    ColorMap& operator=(const ColorMap&) = delete;

    std::array<double, 3> background() const;
    /// The 256 entries (position, red, green, blue); entry i sits at i/256.
    std::vector<std::array<double, 4>> points() const;

    /// Colour of entry index as bytes: each component c becomes 256 * c, limited to 0..255.
    std::array<unsigned char, 3> transfer(unsigned char index) const;
    /// Colour of entry floor(255 * value); values are clamped to 0..1 and NaN gives entry 0.
    std::array<double, 3> transfer(double value) const;

    /// The map with its entries in reverse order and the complementary background. Created
    /// once and owned by this map; the inverse of the inverse is this map.
    const ColorMap* invert() const;

    static const ColorMap GRAYSCALE;
    static const ColorMap BLACK_BODY;
    static const ColorMap COOL_TO_WARM;
    static const ColorMap KINDLMANN;
    static const ColorMap MAGMA;

private:
    ColorMap(std::vector<std::array<double, 3>> colors, std::array<double, 3> background);

    std::vector<std::array<double, 4>> m_entries;
    std::array<double, 3> m_background;
    mutable ColorMap* m_inverse = nullptr;
    // Only the map that created the inverse owns it; the inverse points back without owning.
    mutable bool m_ownsInverse = false;
};

} // namespace zv

Q_DECLARE_METATYPE(const zv::ColorMap*)
