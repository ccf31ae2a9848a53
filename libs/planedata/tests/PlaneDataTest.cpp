/*
 * Checks which extents make a plane and which are refused with what text, then zero filling and
 * copy-on-write. The first test turns construction into a string, so that counts and refusals sit
 * in one table of expectations, run for a small and a large element type. The second writes
 * through one plane and reads its copy.
 */
#include <planedata/PlaneData.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace zv {
namespace {

/// What making a plane of these extents gives: its element count, or the text it was refused with.
template <typename T>
std::string outcomeOf(int height, int width)
{
    try {
        // The count is the size of the plane's own buffer, not a product worked out here, so a
        // plane left unfilled would show. std::bad_alloc is not caught below and fails the test.
        const PlaneData<T> plane(height, width);
        return std::to_string(plane.elementCount()) + " elements";
    } catch (const std::length_error& error) {
        return error.what();
    }
}

TEST(PlaneDataTest, ElementCountsAreWholeOrTheExtentsAreRefused)
{
    struct Case
    {
        int height;
        int width;
        std::string bytes;   // a plane of unsigned char
        std::string doubles; // a plane of double
    };
    // The limit is 2^47 bytes: 2^47 elements of one byte, or 2^44 doubles of eight. 2000000000
    // squared is 4 * 10^18, which fits in 64 bits yet exceeds both, so it is refused before any
    // allocation.
    const Case cases[] = {
        {0, 0, "0 elements", "0 elements"},
        {0, 7, "0 elements", "0 elements"},
        {3, 5, "15 elements", "15 elements"},
        {2048, 2048, "4194304 elements", "4194304 elements"},
        {-1, 5, "Cannot make a plane of -1 x 5 elements: a negative extent",
         "Cannot make a plane of -1 x 5 elements: a negative extent"},
        {5, -1, "Cannot make a plane of 5 x -1 elements: a negative extent",
         "Cannot make a plane of 5 x -1 elements: a negative extent"},
        // Two negative extents multiply to a count that looks whole.
        {-3, -5, "Cannot make a plane of -3 x -5 elements: a negative extent",
         "Cannot make a plane of -3 x -5 elements: a negative extent"},
        {INT_MIN, INT_MIN, "Cannot make a plane of -2147483648 x -2147483648 elements: a negative extent",
         "Cannot make a plane of -2147483648 x -2147483648 elements: a negative extent"},
        // A settings file's hologram of 2,000,000,000 pixels a side.
        {2000000000, 2000000000,
         "Cannot make a plane of 2000000000 x 2000000000 elements: more than a process can address",
         "Cannot make a plane of 2000000000 x 2000000000 elements: more than a process can address"},
        {INT_MAX, INT_MAX, "Cannot make a plane of 2147483647 x 2147483647 elements: more than a process can address",
         "Cannot make a plane of 2147483647 x 2147483647 elements: more than a process can address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + " x " + std::to_string(c.width));
        EXPECT_EQ(outcomeOf<unsigned char>(c.height, c.width), c.bytes);
        EXPECT_EQ(outcomeOf<double>(c.height, c.width), c.doubles);
    }
}

TEST(PlaneDataTest, APlaneIsZeroFilledRowByRowAndACopyDetachesBeforeWriting)
{
    PlaneData<unsigned short> plane(2, 3);
    EXPECT_EQ(plane.height(), 2);
    EXPECT_EQ(plane.width(), 3);
    ASSERT_EQ(plane.elementCount(), 6u);
    for (std::size_t i = 0; i < plane.elementCount(); ++i)
        EXPECT_EQ(plane.constData()[i], 0) << i;
    plane.data()[4] = 9;
    const PlaneData<unsigned short> copy = plane;
    // Compared through constData(), since data() on the non-const plane would detach it and the
    // pointers would differ.
    EXPECT_EQ(copy.constData(), plane.constData());
    // The buffer has two holders here, so the non-const data() gives plane its own before the
    // write, and copy keeps the 9.
    plane.data()[4] = 11;
    EXPECT_EQ(copy.constData()[4], 9);
    EXPECT_EQ(plane.constData()[4], 11);
}

} // namespace
} // namespace zv
