/*
 * Checks that frame kinds carry the expected numeric code, element type, dimensions and annotation
 * record, and that slicing a volume yields the matching plane kind. Codes are read from
 * default-constructed frames, while slices are cut from small volumes that makeVolume builds
 * around a sample record. Type relations are held by static_assert, so a break there stops the
 * build instead of failing a test at run time.
 */
#include "AnnotationTestRecords.h"

#include <framestore/FrameKinds.h>

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>
#include <typeinfo>

using namespace zv;
using namespace zv::framedata;

namespace {

// Frame must be default-constructible; the cast to int lets unrelated frame types share one table
// of plain numbers.
template <typename Frame>
int codeOf()
{
    return static_cast<int>(Frame().type());
}

// Volume is named by the caller and Record is deduced, so one sample record can build both RIVol
// and ImagRIVol.
template <typename Volume, typename Record>
Volume makeVolume(const Record& record)
{
    using T = typename Volume::ElementType;
    // The element count must equal the product of the dimensions passed to the constructor below,
    // 2 * 2 * 3 = 12, which is also the loop bound.
    auto buffer = std::make_unique<T[]>(2 * 2 * 3);
    for (int i = 0; i < 12; ++i)
        buffer[i] = T{};
    return Volume({2, 2, 3}, std::move(buffer), record);
}

} // namespace

TEST(FrameKindsTest, EveryKindReportsItsCode)
{
    // The codes are written out as numbers rather than taken from the enum, so renumbering an
    // enumerator fails here.
    const std::vector<std::pair<int, int>> cases{
        {codeOf<HoloStack>(), 100},         {codeOf<Hologram>(), 101},      {codeOf<RIVol>(), 200},
        {codeOf<RIPlane>(), 201},           {codeOf<RytovField>(), 202},    {codeOf<StainedRIVol>(), 300},
        {codeOf<StainedRIPlane>(), 301},    {codeOf<WhiteLight>(), 302},    {codeOf<FluoImage>(), 303},
        {codeOf<HardwareAutofocus>(), 304}, {codeOf<StainAlphaVol>(), 400}, {codeOf<StainAlphaPlane>(), 401},
        {codeOf<RIGradVol>(), 500},         {codeOf<RIGradPlane>(), 501},   {codeOf<SpectrumImage>(), 502},
        {codeOf<ImagRIVol>(), 600},         {codeOf<ImagRIPlane>(), 601},   {codeOf<DevelStack>(), 10100},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].first, cases[i].second);
    }
}

TEST(FrameKindsTest, ElementTypesAndDimensions)
{
    static_assert(std::is_same_v<StainedRIVol::ElementType, unsigned int>);
    static_assert(std::is_same_v<RIGradVol::ElementType, float2> && RIGradVol::Dims == 3);
    static_assert(std::is_same_v<RytovField::ElementType, float2> && RytovField::Dims == 2);
    static_assert(std::is_same_v<FluoImage::AnnotationsType, FluoAnnotations>);
    static_assert(std::is_same_v<ImagRIVol::AnnotationsType, RIVol::AnnotationsType>);
    static_assert(std::is_same_v<FluoImagesMap::key_type, FluoChannel>);
    // is_base_of_v also holds when both names mean the same class, so RIVol may be the template
    // instance itself.
    static_assert(std::is_base_of_v<FrameData<float, 3, FrameDataType::RIVolume, annotations::RIVol>, RIVol>);
    SUCCEED();
}

TEST(FrameKindsTest, VolumeSlicesGivePlaneKindAndRecord)
{
    // RIVol and ImagRIVol share a record class and differ by code only.
    const RIVol riVolume = makeVolume<RIVol>(test::sampleRIVol());
    const ImagRIVol imagVolume = makeVolume<ImagRIVol>(test::sampleRIVol());
    EXPECT_EQ(riVolume.type(), FrameDataType::RIVolume);
    EXPECT_EQ(imagVolume.type(), FrameDataType::ImagRIVolume);

    // The first extent is 2, so 0 and 1 are the valid slice indexes; index 1 must reappear as z in
    // the plane's record.
    auto imagPlane = imagVolume.slice(1);
    static_assert(std::is_same_v<decltype(imagPlane), ImagRIPlane>);
    EXPECT_EQ(static_cast<int>(imagPlane.type()), 601);
    EXPECT_EQ(typeid(imagPlane.annotations()), typeid(annotations::RIPlane));
    EXPECT_EQ(imagPlane.annotations().z().value(), 1);

    // The volume is a temporary that is gone after this statement, so the plane's code and record
    // are read without it.
    auto stainedPlane = makeVolume<StainedRIVol>(test::sampleVolume()).slice(0);
    static_assert(std::is_same_v<decltype(stainedPlane), StainedRIPlane>);
    static_assert(std::is_same_v<std::remove_pointer_t<decltype(stainedPlane.data())>, unsigned int>);
    EXPECT_EQ(static_cast<int>(stainedPlane.type()), 301);
    EXPECT_EQ(typeid(stainedPlane.annotations()), typeid(annotations::PlaneAnnotations));

    auto hologram = makeVolume<HoloStack>(test::sampleHoloStack()).slice(1);
    static_assert(std::is_same_v<decltype(hologram), Hologram>);
    EXPECT_EQ(typeid(hologram.annotations()), typeid(annotations::Hologram));

    auto riPlane = riVolume.slice(0);
    static_assert(std::is_same_v<decltype(riPlane), RIPlane>);
    EXPECT_EQ(static_cast<int>(riPlane.type()), 201);

    auto alphaPlane = makeVolume<StainAlphaVol>(test::sampleStainedVol()).slice(0);
    static_assert(std::is_same_v<decltype(alphaPlane), StainAlphaPlane>);
    EXPECT_EQ(typeid(alphaPlane.annotations()), typeid(annotations::StainedPlane));

    auto gradPlane = makeVolume<RIGradVol>(test::sampleRIGradVol()).slice(1);
    static_assert(std::is_same_v<decltype(gradPlane), RIGradPlane>);
    EXPECT_EQ(typeid(gradPlane.annotations()), typeid(annotations::RIGradPlane));

    auto develImage = makeVolume<DevelStack>(test::sampleDevelStack()).slice(1);
    // The table of codes above has no entry for this plane kind; 10101 is checked only here.
    EXPECT_EQ(static_cast<int>(develImage.type()), 10101);
    EXPECT_EQ(typeid(develImage.annotations()), typeid(DevelAnnotations));
    EXPECT_EQ(develImage.annotations().index().value(), 1);
}
