/*
 * Checks how a list of image metadata finds or adds records, how copying differs from assigning,
 * and how records pass through their JSON form. Each test builds its own objects, so they can run
 * in any order.
 */
#include <storage/vol_files/index/ImageMetadataList.h>

#include <properties/ValidationError.h>
#include <zvtools/JsonSerializer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using zv::storage::ImageMetadata;
using zv::storage::ImageMetadataList;
using Seconds = std::chrono::duration<double>;

TEST(ImageMetadataTest, InsertOrGetMatchesNameAndTimeExactly)
{
    ImageMetadataList list;
    const ImageMetadata& first = list.insertOrGet("a", Seconds(1.0));
    EXPECT_EQ(first.imageName().value(), "a");
    EXPECT_EQ(list.size(), 1u);
    // Equal addresses show that the second call hands out the stored element and not an equal
    // copy.
    EXPECT_EQ(&list.insertOrGet("a", Seconds(1.0)), &list[0]);
    EXPECT_EQ(list.size(), 1u);
    // No tolerance applies: a time 0.0000001 s later makes a new record.
    list.insertOrGet("a", Seconds(1.0000001));
    list.insertOrGet(QString::fromUtf8("ä"), Seconds(1.0));
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].imageName().value(), "\xc3\xa4");
}

TEST(ImageMetadataTest, CopiesAreRebuiltAndAssignmentsShareTheChildren)
{
    const ImageMetadata source("img", Seconds(2.0));
    ImageMetadata copy = source;
    copy.timepoint().setValue(Seconds(5.0));
    EXPECT_EQ(source.timepoint().value().count(), 2.0);

    ImageMetadata assigned("other", Seconds(0.0));
    assigned = source;
    EXPECT_TRUE(assigned == source);
    // assigned and source now share one timepoint child, so 7.0 written here shows in the const
    // source; the list check below relies on that 7.0.
    assigned.timepoint().setValue(Seconds(7.0));
    EXPECT_EQ(source.timepoint().value().count(), 7.0);

    ImageMetadataList list(std::vector<ImageMetadata>{source});
    ImageMetadataList listCopy;
    listCopy = list;
    // The elements of the two lists are not shared: 9.0 goes to listCopy alone.
    listCopy[0].timepoint().setValue(Seconds(9.0));
    EXPECT_EQ(list[0].timepoint().value().count(), 7.0);
}

TEST(ImageMetadataTest, StoredRecordsRoundTripAndNameTheirFirstMissingKey)
{
    ImageMetadataList list;
    list.insertOrGet("a", Seconds(1.5));
    list.insertOrGet("b", Seconds(2.5));
    const QByteArray first = zv::propertyToByteArray(list);
    const ImageMetadataList read(dynamic_cast<const zv::GroupProperty&>(*zv::byteArrayToProperty(first)));
    EXPECT_EQ(zv::propertyToByteArray(read), first);

    // A group with the name but no time, to make the constructor fail on the key it lacks.
    const zv::GroupProperty noTime({std::make_shared<zv::SimpleProperty<std::string>>("x", "image_name", "")},
                                   "image_metadata", "");
    try {
        ImageMetadata bad(noTime);
        FAIL() << "read";
    } catch (const zv::ValidationError& e) {
        EXPECT_STREQ(e.what(), "timepoint not found in property image_metadata");
    }
}

} // namespace
