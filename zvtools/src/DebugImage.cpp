/*
 * Writes debug images into a folder as 8-bit grayscale PNG files, with an optional text file of
 * the same base name beside each. The plane and float overloads end in the byte overload, which
 * does the file work; the float one first scales its values to the range 0 to 255. File names
 * start with the number of regular files already in the folder, so the folder has to exist before
 * the call.
 */
#include "zvtools/DebugImage.h"

#include <foundation/PathUtils.h>

#include <boost/filesystem/operations.hpp>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

namespace zv {

namespace {

// Subfolders don't count. In an empty folder an image saved with text takes number 0 for both
// files, and the next save then gets number 2. The iterator throws when the folder can't be
// opened.
std::size_t countRegularFiles(const boost::filesystem::path& folder)
{
    std::size_t count = 0;
    for (const auto& entry : boost::filesystem::directory_iterator(folder))
        if (boost::filesystem::is_regular_file(entry.status()))
            ++count;
    return count;
}

// Gives 0 for a zero or negative side, which callers take as "no image". Both sides are widened
// before the product, so it isn't computed in int.
std::size_t pixelCount(int width, int height)
{
    return width > 0 && height > 0 ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height) : 0;
}

} // namespace

void saveImageForDebug(const unsigned char* pixels, int width, int height, const boost::filesystem::path& folder,
                       const std::string& name, const std::string& text)
{
    // Taken once, so that the image and its text carry the same number.
    const std::string baseName = std::to_string(countRegularFiles(folder)) + "_" + name;

    // Without pixels only the text is written, and the pointer is never read.
    if (pixelCount(width, height) > 0) {
        QImage image(width, height, QImage::Format_Grayscale8);
        // QImage pads its rows to 32 bits; the buffer has none.
        for (int y = 0; y < height; ++y)
            std::memcpy(image.scanLine(y), pixels + static_cast<std::size_t>(y) * width,
                        static_cast<std::size_t>(width));
        // PNG is lossless at any quality; 100 asks Qt for the least compression, giving larger
        // files.
        image.save(qstringFromPath(folder / (baseName + ".png")), "PNG", 100);
    }

    if (!text.empty()) {
        std::ofstream file((folder / (baseName + ".txt")).string(), std::ios::out | std::ios::trunc);
        if (file)
            file << text;
    }
}

// The byte overload steps by exactly width bytes per row, so the plane's data is read as rows
// without padding.
void saveImageForDebug(const PlaneData<unsigned char>& plane, const boost::filesystem::path& folder,
                       const std::string& name, const std::string& text)
{
    saveImageForDebug(plane.constData(), plane.width(), plane.height(), folder, name, text);
}

void saveImageForDebug(const float* values, int width, int height, bool logarithmic,
                       const boost::filesystem::path& folder, const std::string& name, const std::string& text)
{
    const std::size_t count = pixelCount(width, height);
    std::vector<unsigned char> pixels(count, 0);
    if (count > 0) {
        // The floor of 1e-6 keeps zero and negative values out of the logarithm. The transfer
        // never reverses the order of two values, so the extremes can be searched in the raw
        // values and transformed afterwards.
        const auto transfer = [logarithmic](float x) { return logarithmic ? std::log(std::max(x, 1e-6f)) : x; };
        const auto [lowest, highest] = std::minmax_element(values, values + count);
        const float m = transfer(*lowest);
        const float M = transfer(*highest);
        // A constant image would divide by zero here; it stays black instead. Otherwise the lowest
        // value becomes 0 and the highest 255: linear values 0, 1 and 3 give 0, 85 and 255.
        if (M != m) {
            for (std::size_t i = 0; i < count; ++i) {
                const float scaled = (transfer(values[i]) - m) * 255.0f / (M - m);
                // NaN and infinite inputs must not reach the conversion to a byte.
                pixels[i] = std::isfinite(scaled) ? static_cast<unsigned char>(std::clamp(scaled, 0.0f, 255.0f)) : 0;
            }
        }
    }
    saveImageForDebug(pixels.data(), width, height, folder, name, text);
}

} // namespace zv
