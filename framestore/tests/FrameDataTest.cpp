/*
 * Fixes the ownership rules of the frame classes and their behaviour as values. A frame holds its
 * extents, a shared element buffer and an annotation record. Copy construction shares the buffer
 * but clones the record, while assignment shares both, so the tests compare addresses as well as
 * contents. The rest covers taking the buffer out, row-major layout, slicing, equality,
 * serialization and the empty frame. The two helpers fill frames with running numbers, so an
 * element's value gives its flat index.
 */
#include "AnnotationTestRecords.h"

#include <framestore/FrameKinds.h>

#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numeric>

using namespace zv;
using namespace zv::framedata;

namespace {

RIVol makeVolume(int slices, int rows, int columns)
{
    const std::size_t count = static_cast<std::size_t>(slices) * rows * columns;
    auto buffer = std::make_unique<float[]>(count);
    std::iota(buffer.get(), buffer.get() + count, 0.0f);
    return RIVol({slices, rows, columns}, std::move(buffer), test::sampleRIVol());
}

WhiteLight makeImage(int rows, int columns, unsigned char first = 0)
{
    const std::size_t count = static_cast<std::size_t>(rows) * columns;
    auto buffer = std::make_unique<unsigned char[]>(count);
    // The count runs in unsigned char, so beyond 255 it would start again at 0; the images here
    // stay far below that.
    std::iota(buffer.get(), buffer.get() + count, first);
    return WhiteLight({rows, columns}, std::move(buffer), test::sampleBase());
}

} // namespace

TEST(FrameDataTest, CopySharesElementsAndClonesRecord)
{
    WhiteLight original = makeImage(3, 4);
    WhiteLight copy(original);
    EXPECT_EQ(copy.data(), original.data());

    // A write through one frame shows in the other, since there is one buffer.
    original.data()[5] = 200;
    EXPECT_EQ(copy.data()[5], 200);

    copy.annotations().cycleNumber().setValue(99);
    // 3 is the cycle number in the sample record. The change to 99 stayed in the copy's clone.
    EXPECT_EQ(original.annotations().cycleNumber().value(), 3);
    EXPECT_NE(&copy.annotations(), &original.annotations());
}

TEST(FrameDataTest, AssignmentSharesElementsAndRecord)
{
    WhiteLight a = makeImage(2, 2);
    WhiteLight b = makeImage(3, 3, 50);
    // Takes over extents, elements and record together. The record is shared, not cloned, so the
    // gridscan index set through a appears in b.
    a = b;
    EXPECT_EQ(a.data(), b.data());
    EXPECT_EQ(&a.annotations(), &b.annotations());
    a.annotations().gridscanIndex().setValue(5);
    EXPECT_EQ(b.annotations().gridscanIndex().value(), 5);

    a = a; // self-assignment changes nothing
    EXPECT_EQ(a.data(), b.data());
    EXPECT_EQ(a.dims(), (std::array<int, 2>{3, 3}));
}

TEST(FrameDataTest, BufferLivesUntilLastOwnerIsGone)
{
    // Under AddressSanitizer a use after free or a leak of the shared buffer fails here.
    WhiteLight survivor;
    {
        WhiteLight original = makeImage(4, 4, 1);
        auto copy = std::make_unique<WhiteLight>(original);
        // The buffer now has three owners. The copy goes first and the original at the end of the
        // block, which leaves survivor as the sole owner.
        survivor = *copy;
        copy.reset();
    }
    EXPECT_EQ(survivor.data()[15], 16);
    {
        WhiteLight last(survivor);
        // Drops survivor's share by assigning another frame; the buffer must not be freed while
        // last still refers to it.
        survivor = makeImage(1, 1);
        EXPECT_EQ(last.data()[0], 1); // the old buffer lives on in its last owner
    }
}

TEST(FrameDataTest, ElementsAreTakenOutOnlyOfAFrameThatSharesThemWithNone)
{
    RIVol volume = makeVolume(2, 3, 4);
    const float* const elements = volume.data();
    {
        const RIVol held(volume);
        // While held shares the buffer, nothing is handed out and the volume stays as it was.
        // Giving the array away here would leave two owners that each delete it.
        EXPECT_EQ(volume.takeUnsharedElements(), nullptr);
        EXPECT_EQ(volume.data(), elements);
        EXPECT_EQ(volume.dims(), (std::array<int, 3>{2, 3, 4}));
        EXPECT_EQ(held.data()[23], 23.0f);
    }
    const std::unique_ptr<float[]> taken = volume.takeUnsharedElements();
    // With held gone the same array comes out, without a copy. The volume is left with no elements
    // and zero extents but keeps its record, and a second call returns null.
    ASSERT_EQ(taken.get(), elements);
    EXPECT_EQ(taken[23], 23.0f);
    EXPECT_EQ(volume.data(), nullptr);
    EXPECT_EQ(volume.dims(), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(volume.annotations(), test::sampleRIVol());
    EXPECT_EQ(volume.takeUnsharedElements(), nullptr);
}

TEST(FrameDataTest, ElementLayoutIsRowMajor)
{
    WhiteLight image = makeImage(3, 4);
    EXPECT_EQ(image.dims(), (std::array<int, 2>{3, 4}));
    // Row 1, column 2 of a four-column image is 1 * 4 + 2 = 6. In the volume below, slice 1, row
    // 2, column 3 is (1 * 3 + 2) * 4 + 3 = 23.
    EXPECT_EQ(image.data()[1 * image.dims()[1] + 2], 6);

    RIVol volume = makeVolume(2, 3, 4);
    EXPECT_EQ(volume.data()[(1 * 3 + 2) * 4 + 3], 23.0f);
}

TEST(FrameDataTest, SliceCopiesOnePlaneAtBothEnds)
{
    const RIVol volume = makeVolume(3, 2, 2);
    for (int index : {0, 2}) {
        SCOPED_TRACE(index);
        // A slice of 2 x 2 has four elements, so slice 2 holds the numbers 8 to 11. Its record
        // gets the slice index as z.
        const RIPlane plane = volume.slice(index);
        EXPECT_EQ(plane.dims(), (std::array<int, 2>{2, 2}));
        EXPECT_NE(plane.data(), volume.data() + index * 4); // a copy, not a view
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(plane.data()[i], static_cast<float>(index * 4 + i));
        EXPECT_EQ(plane.annotations().z().value(), index);
    }
}

TEST(FrameDataTest, SliceOutOfRangeThrows)
{
    const RIVol volume = makeVolume(3, 2, 2);
    // The nearest invalid index on each side of the valid range 0 to 2.
    for (int index : {-1, 3}) {
        SCOPED_TRACE(index);
        try {
            (void)volume.slice(index);
            ADD_FAILURE() << "no exception";
        } catch (const OutOfRange& error) {
            EXPECT_STREQ(error.what(), ("Trying to get slice " + std::to_string(index)).c_str());
        }
    }
}

TEST(FrameDataTest, EqualityComparesExtentsRecordsAndElements)
{
    const WhiteLight a = makeImage(2, 3);
    const WhiteLight same = makeImage(2, 3);
    EXPECT_TRUE(a == same);
    EXPECT_FALSE(a != same);

    WhiteLight otherElements = makeImage(2, 3);
    otherElements.data()[4] = 0;
    EXPECT_NE(a, otherElements);

    WhiteLight otherRecord = makeImage(2, 3);
    otherRecord.annotations().cycleNumber().setValue(4);
    EXPECT_NE(a, otherRecord);

    // Both images hold the numbers 0 to 5 and equal records, so the extents alone make them
    // differ.
    EXPECT_NE(a, makeImage(3, 2));

    RIVol withNaN = makeVolume(1, 2, 2);
    withNaN.data()[3] = std::numeric_limits<float>::quiet_NaN();
    // The copy shares the buffer with its source and still compares unequal, because NaN equals
    // nothing. Equality must therefore look at the elements and not stop at equal pointers.
    const RIVol copy(withNaN);
    EXPECT_FALSE(withNaN == copy);

    auto field = std::make_unique<float2[]>(1);
    field[0] = float2{1.0f, 2.0f};
    const RytovField rytov({1, 1}, std::move(field),
                           annotations::RytovField(1, 2, 3, 4, 5, 6, 7, 8, test::sampleBase()));
    RytovField changed(rytov);
    EXPECT_EQ(rytov, changed);
    auto other = std::make_unique<float2[]>(1);
    other[0] = float2{1.0f, 3.0f};
    // Same extents and an equal record; just the second component of the one element differs, so
    // both components must be compared.
    changed = RytovField({1, 1}, std::move(other), rytov.annotations());
    EXPECT_NE(rytov, changed);
}

TEST(FrameDataTest, SerializeRoundTripsElementsAndTakesGivenRecord)
{
    const RIVol volume = makeVolume(2, 3, 4);
    for (auto format : {SerializeFormat::TIFF, SerializeFormat::RAW}) {
        SCOPED_TRACE(format);
        const QByteArray bytes = volume.serialize(format);
        // The bytes are read back with the record passed in. The result is equal to the source,
        // but its record is a separate object.
        const RIVol back = RIVol::unserialize(bytes, format, volume.annotations());
        EXPECT_EQ(back, volume);
        EXPECT_NE(&back.annotations(), &volume.annotations());
    }
    // JSON is no format for pixel data and is refused with an exception.
    EXPECT_THROW((void)volume.serialize(SerializeFormat::JSON), LogicError);
}

TEST(FrameDataTest, DefaultFrameIsEmpty)
{
    const RIVol empty;
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(empty.dims(), (std::array<int, 3>{0, 0, 0}));
    // An empty frame has no record to refer to, so asking for it throws. It has zero slices, which
    // makes index 0 out of range as well.
    EXPECT_THROW((void)empty.annotations(), LogicError);
    EXPECT_THROW((void)empty.slice(0), OutOfRange);
}
