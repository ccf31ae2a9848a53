/*
 * Checks that packed three-byte RGB pixels come out of the conversion as four-byte words laid out
 * R, G, B, 255 in memory, with the rows in reverse order.
 */
#include "ExportProcess_p.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zv::export_core::test {

TEST(GrabConversion, RgbRowsBecomeOpaqueColourWordsTopRowFirst)
{
    // Widths around the four-pixel steps of the shuffled conversion and its tail.
    for (const int width : {1, 3, 5, 6, 7, 8, 9, 1023, 1024}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const int height = 3;
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
        // Since 7 is odd, the byte pattern repeats only after 256 steps, so the three channels of
        // a pixel differ and swapped channels show up.
        for (std::size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = static_cast<std::uint8_t>(i * 7 + 1);
        std::vector<std::uint32_t> words(static_cast<std::size_t>(width) * height, 0);
        Process_P::rgbToRgbaFlipped(rgb.data(), width, height, words.data());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::size_t pixel = (static_cast<std::size_t>(y) * width + x) * 3;
                // Source row y lands in row height - 1 - y: at width 5, the pixel at x 2, y 0
                // starts at byte 6 and is expected in word 2 * 5 + 2 = 12. Reading the word as
                // bytes checks the order in memory, whatever its integer value.
                const auto* bytes =
                    reinterpret_cast<const std::uint8_t*>(&words[static_cast<std::size_t>(height - 1 - y) * width + x]);
                ASSERT_EQ(bytes[0], rgb[pixel]) << x << "," << y;
                ASSERT_EQ(bytes[1], rgb[pixel + 1]) << x << "," << y;
                ASSERT_EQ(bytes[2], rgb[pixel + 2]) << x << "," << y;
                ASSERT_EQ(bytes[3], 255) << x << "," << y;
            }
        }
    }
}

} // namespace zv::export_core::test
