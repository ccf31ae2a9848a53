/*
 * Builds synthetic autofocus inputs for tests, a sensitivity record and an image holding one
 * filled disc, from nothing but the arguments.
 */
#include "LaserSpotImages.h"

#include <cstddef>

namespace zv::devices::test {

AutofocusSensitivity sensitivityOf(double sensitivity, double axisX, double axisY)
{
    AutofocusSensitivity result;
    result.sensitivity = sensitivity;
    result.axisX = axisX;
    result.axisY = axisY;
    return result;
}

PlaneData<unsigned char> disc(int rows, int columns, double x, double y, double radius)
{
    PlaneData<unsigned char> image(rows, columns);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // Pixels on the rim count as inside: with x = y = 5 and radius 2, c = 7, r = 5 gives 4
            // <= 4.
            if ((c - x) * (c - x) + (r - y) * (r - y) <= radius * radius) {
                image.data()[std::size_t(r) * columns + c] = 220;
            }
        }
    }
    return image;
}

} // namespace zv::devices::test
