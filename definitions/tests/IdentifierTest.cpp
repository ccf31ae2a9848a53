/*
 * Pins down the comparison rules of the identifiers used as keys for images and frames. Cases
 * build locations through one helper, wrap them in identifiers and check smaller-than and equality
 * separately, because the two use different parts of the value. Image identifiers are ordered by
 * cycle, index, content and then location key, so they can sit in a sorted set, while frame
 * identifiers offer equality only. No state is shared between the cases.
 */
#include <definitions/FrameIdentifier.h>
#include <definitions/ImageIdentifier.h>

#include <gtest/gtest.h>

#include <set>
#include <type_traits>

namespace zv {
namespace {

using Content = ImageIdentifier::Content;

// Name and display name are fixed, so two places differ only in well, number and X offset.
Location place(int x, int y, int n, double offsetX = 0.0)
{
    return Location(WellAddress(x, y, ""), Position(Distance(offsetX), Distance(0.0), Distance(0.0)), n, "location",
                    "Location");
}

const Content RI_CONTENT{ContentType::RI, FluoChannel::INVALID};

// Asks at compile time whether a < b is valid for T, so that a missing operator can be asserted
// instead of breaking the build.
template <typename T>
concept LessComparable = requires(const T& a, const T& b)
{
    a < b;
};

TEST(CycleIdTest, ComparedAsUnsignedAndReadBackAsGiven)
{
    EXPECT_EQ(CycleId().value(), 0);
    EXPECT_EQ(CycleId(-1).value(), -1);
    EXPECT_EQ(CycleId(-1).unsignedValue(), 4294967295u);
    // The order uses the unsigned value, so -1 becomes 4294967295 and lands after 2147483647, the
    // largest signed value.
    EXPECT_TRUE(CycleId(0) < CycleId(-1));
    EXPECT_TRUE(CycleId(2147483647) < CycleId(-1));
    EXPECT_TRUE(CycleId(3) == CycleId(3));
    EXPECT_FALSE(CycleId(3) < CycleId(3));
}

TEST(ImageIdentifierTest, OrderTable)
{
    const Location a1 = place(0, 0, 0);
    const Location b3 = place(1, 2, 2);
    // Each row is built so that the deciding field contradicts or ties with the others. In "cycle
    // -1 after 0" the smaller side has the higher index, 5 against 0, and the later location, yet
    // cycle 0 still wins.
    const struct
    {
        const char* what;
        ImageIdentifier smaller;
        ImageIdentifier larger;
    } cases[] = {
        {"cycle decides before index", {CycleId(1), a1, 9, RI_CONTENT}, {CycleId(2), a1, 0, RI_CONTENT}},
        {"cycle -1 sorts last", {CycleId(2147483647), a1, 0, RI_CONTENT}, {CycleId(-1), a1, 0, RI_CONTENT}},
        {"cycle -1 after 0", {CycleId(0), b3, 5, RI_CONTENT}, {CycleId(-1), a1, 0, RI_CONTENT}},
        {"index decides before content",
         {CycleId(1), a1, -1, {ContentType::WhiteLight, FluoChannel::INVALID}},
         {CycleId(1), a1, 0, RI_CONTENT}},
        {"content kind before channel",
         {CycleId(1), a1, 0, {ContentType::RI, FluoChannel::INVALID}},
         {CycleId(1), a1, 0, {ContentType::Fluo, FluoChannel::DAPI}}},
        {"channel order",
         {CycleId(1), a1, 0, {ContentType::Fluo, FluoChannel::DAPI}},
         {CycleId(1), a1, 0, {ContentType::Fluo, FluoChannel::GFP}}},
        {"channel order, last real channel",
         {CycleId(1), a1, 0, {ContentType::Fluo, FluoChannel::OFP}},
         {CycleId(1), a1, 0, {ContentType::Fluo, FluoChannel::RFP}}},
        {"location key last", {CycleId(1), a1, 0, RI_CONTENT}, {CycleId(1), b3, 0, RI_CONTENT}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.smaller < c.larger);
        // Checking the reverse direction too catches an order that calls both sides smaller, which
        // would corrupt sorted containers.
        EXPECT_FALSE(c.larger < c.smaller);
        EXPECT_TRUE(c.smaller != c.larger);
    }
}

TEST(ImageIdentifierTest, OffsetsTakeNoPartInTheOrderButInEquality)
{
    const ImageIdentifier left(CycleId(1), place(1, 1, 1, 0.0), 0, RI_CONTENT);
    const ImageIdentifier right(CycleId(1), place(1, 1, 1, 5e-6), 0, RI_CONTENT);
    EXPECT_FALSE(left < right);
    EXPECT_FALSE(right < left);
    EXPECT_TRUE(left != right);

    // The set drops a key when neither side is smaller, without asking for equality. The 5 µm
    // offset is not part of the order, so right is taken as a duplicate of left.
    std::set<ImageIdentifier> keys = {left, right};
    EXPECT_EQ(keys.size(), 1u);
}

TEST(ImageIdentifierTest, BuiltFromAFrameIdentifier)
{
    const FrameIdentifier frame(CycleId(4), place(2, 3, 1), 7);
    const ImageIdentifier image(frame, {ContentType::Fluo, FluoChannel::OFP});
    EXPECT_EQ(image.cycle, CycleId(4));
    EXPECT_EQ(image.index, 7);
    EXPECT_TRUE(image.location == frame.location);
    EXPECT_TRUE(image == ImageIdentifier(CycleId(4), place(2, 3, 1), 7, {ContentType::Fluo, FluoChannel::OFP}));
}

TEST(FrameIdentifierTest, EqualityCopiesAndNoOrder)
{
    static_assert(!LessComparable<FrameIdentifier>);
    static_assert(LessComparable<ImageIdentifier>);

    const FrameIdentifier frame(CycleId(1), place(1, 1, 1), 0);
    FrameIdentifier copy = frame;
    EXPECT_TRUE(copy == frame);
    // Changing the copy must leave the frame at 1, which proves the nested location is not shared.
    copy.location.numberWithinWell().setValue(2);
    EXPECT_EQ(frame.location.numberWithinWell().value(), 1);
    EXPECT_TRUE(copy != frame);

    FrameIdentifier moved = std::move(copy);
    EXPECT_EQ(moved.location.numberWithinWell().value(), 2);

    EXPECT_TRUE(FrameIdentifier(CycleId(2), place(1, 1, 1), 0) != frame);
    EXPECT_TRUE(FrameIdentifier(CycleId(1), place(1, 1, 1), 3) != frame);
    // Same well, number and zero offset as the frame, so only the names can make these two
    // unequal.
    const Location renamed(WellAddress(1, 1, ""), Position(), 1, "other", "Other");
    EXPECT_TRUE(FrameIdentifier(CycleId(1), renamed, 0) != frame);
}

} // namespace
} // namespace zv
