/*
 * Builds annotation records from the shared sample values and checks what each kind holds: the
 * values behind its accessors, the order of its child keys, and what it takes over from the record
 * it is built on. Key lists are compared as whole vectors through keysOf, so a missing, repeated
 * or moved child fails the test. Several cases build a record from another of the same kind, where
 * the newly given values must win. Others check that copies are independent and that integers out
 * of range are refused. The tests share no state, since the sample functions return a new object
 * on each call.
 */
#include "AnnotationTestRecords.h"

#include <properties/ValidationError.h>

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <typeinfo>

namespace zv::test {
namespace {

using Seconds = anno::Annotations::Seconds;

TEST(AnnotationRecordsTest, VolumeRecordHoldsItsValuesAfterTheBase)
{
    // The sample gives most numbers a value of their own, so two mixed-up constructor arguments
    // show up as a wrong value. The voxel size is 1e-7, 2e-7, 3e-7, and height is expected to be
    // the second of them.
    const anno::VolumeAnnotations volume = sampleVolume();
    EXPECT_EQ(volume.voxelSize().name(), "voxel_size");
    EXPECT_EQ(volume.voxelSize().height().value().count(), 2e-7);
    EXPECT_EQ(volume.depth().value(), 96);
    EXPECT_EQ(volume.minRIValue().value(), RIType(1.33));
    EXPECT_EQ(volume.maxRIValue().value(), RIType(1.41));
    EXPECT_EQ(volume.minRIGradientValue().value(), -0.25);
    EXPECT_EQ(volume.maxRIGradientValue().value(), 0.5);
    EXPECT_EQ(volume.cycleNumber().value(), 3);
}

TEST(AnnotationRecordsTest, PlaneRecordsKeepTheVolumeChildrenAndEndWithZ)
{
    // Zero is used on purpose as an index that must be stored like any other and not be taken for
    // a missing value.
    const anno::RIPlane riPlane(sampleRIVol(), 0);
    EXPECT_EQ(riPlane.depth().value(), 96);
    EXPECT_EQ(riPlane.minRIValue().value(), RIType(1.33));
    EXPECT_EQ(riPlane.maxRIValue().value(), RIType(1.42));
    // Looks at the last child and not just for a child named z, because the position in the group
    // is part of what is checked.
    EXPECT_EQ(riPlane.value().back()->name(), "z");
    EXPECT_EQ(riPlane.z().value(), 0);
    EXPECT_EQ(riPlane.z().displayName(), "");

    const anno::PlaneAnnotations plane(sampleVolume(), 3);
    EXPECT_EQ(plane.z().value(), 3);
    EXPECT_EQ(plane.depth().value(), 96);
    EXPECT_EQ(anno::StainedPlane(sampleStainedVol(), 2).stainColor().value(), "#ff8000");
}

TEST(AnnotationRecordsTest, RecordsMadeFromARecordOfTheirOwnKindHoldEachKeyOnce)
{
    // The inner plane already has a z of 2. The outer one must end up with a single z holding 7,
    // so the old child is replaced and not kept beside the new one.
    const anno::RIPlane plane(anno::RIPlane(sampleRIVol(), 2), 7);
    EXPECT_EQ(keysOf(plane), (RIVOL_KEYS + Keys{"z"}));
    EXPECT_EQ(plane.z().value(), 7);

    const anno::Hologram hologram(anno::Hologram(sampleHoloStack(), 1), 4);
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma between the two keys would otherwise split the macro argument.
    EXPECT_EQ(keysOf(hologram), (BASE_KEYS + Keys{"bandpass", "index"}));
    EXPECT_EQ(hologram.index().value(), 4);

    // The sample already has gradient values 0.1 to 0.4. The new ones replace them, so the top
    // bound reads 4.0 and not 0.4, and none of the four keys appears twice.
    const anno::RIGradVol gradient(sampleRIGradVol(), 1.0, 2.0, 3.0, 4.0);
    EXPECT_EQ(keysOf(gradient),
              (RIVOL_KEYS + Keys{"min_ri_grad", "max_ri_grad", "bottom_gradient_bound", "top_gradient_bound"}));
    EXPECT_EQ(gradient.topGradientBound().value(), 4.0);

    const DevelAnnotations image(DevelAnnotations(sampleDevelStack(), 1), 2);
    EXPECT_EQ(image.index().value(), 2);
    EXPECT_EQ(keysOf(image), (BASE_KEYS + Keys{"image_type", "extra_data", "index"}));
}

TEST(AnnotationRecordsTest, RIVolHoldsItsValuesAndAnUnnamedVoxelSize)
{
    const anno::RIVol volume = sampleRIVol();
    EXPECT_EQ(volume.voxelSize().name(), "voxel_size");
    EXPECT_EQ(volume.voxelSize().displayName(), "");
    // Applied to a reference, typeid gives the dynamic type, so this also fails if the child has
    // the right name but was stored as some other property class.
    EXPECT_EQ(typeid(volume.voxelSize()), typeid(anno::RIVol::VoxelSize));
    EXPECT_EQ(volume.mountingMediumName().value(), "water");
    EXPECT_EQ(volume.mountingMediumRI().value(), RIType(1.333));
    EXPECT_FALSE(volume.reconstructionFailed().value());
    EXPECT_TRUE(volume.hasQualityWarning().value());
    EXPECT_EQ(volume.unwrappedHologramCount().value(), 95);
    EXPECT_EQ(volume.carrierWavesMeanRadius().value(), 120.5);
    for (const auto& child : volume.value()) {
        // The location child is left out because it is the one base child with a display name,
        // "Location".
        if (child->name() != "location") {
            EXPECT_EQ(child->displayName(), "") << child->name();
        }
    }
}

TEST(AnnotationRecordsTest, GradientValuesFollowTheVolumeInTheirOrder)
{
    // The four values differ, so a swap between the minimum, the maximum and the two bounds would
    // be seen. The plane built from this record must still carry them.
    const anno::RIGradVol gradient = sampleRIGradVol();
    EXPECT_EQ(gradient.minRIGradientValue().value(), 0.1);
    EXPECT_EQ(gradient.maxRIGradientValue().value(), 0.2);
    EXPECT_EQ(gradient.bottomGradientBound().value(), 0.3);
    EXPECT_EQ(gradient.topGradientBound().value(), 0.4);
    const anno::RIGradPlane plane(gradient, 5);
    EXPECT_EQ(plane.z().value(), 5);
    EXPECT_EQ(plane.bottomGradientBound().value(), 0.3);
}

TEST(AnnotationRecordsTest, RytovFieldHoldsItsValues)
{
    const anno::RytovField field(10.0, 20.0, 30.0, 40.5, 50.5, 3, 0.875, 12, sampleBase());
    EXPECT_EQ(field.bandpassX().value(), 10.0);
    EXPECT_EQ(field.bandpassY().value(), 20.0);
    EXPECT_EQ(field.bandpassRadius().value(), 30.0);
    EXPECT_EQ(field.carrierWaveX().value(), 40.5);
    EXPECT_EQ(field.carrierWaveY().value(), 50.5);
    EXPECT_EQ(field.residues().value(), 3);
    EXPECT_EQ(field.fringeQuality().value(), 0.875);
    EXPECT_EQ(field.discontinuityLength().value(), 12);
}

TEST(AnnotationRecordsTest, RecordsFromValuesTakeOnlyTheFourBaseValuesOfTheirBase)
{
    // The base passed in has all the keys of RIVOL_KEYS, yet only timepoint, location,
    // gridscan_index and cycle_number may reach the new record. Depth, voxel size and the rest are
    // dropped, unlike in HardwareAutofocus, which keeps further children of its base.
    const anno::RIVol base = sampleRIVol();
    const anno::StainedVol stain("red", base);
    EXPECT_EQ(keysOf(stain), (BASE_KEYS + Keys{"stain_color"}));
    EXPECT_EQ(stain.timepoint().value(), Seconds(12.5));
    EXPECT_TRUE(stain.location() == base.location());
    EXPECT_EQ(stain.gridscanIndex().value(), 17);
    EXPECT_EQ(stain.cycleNumber().value(), 3);
}

TEST(AnnotationRecordsTest, HologramOfABandPassHasTheDefaultBaseValues)
{
    // A band pass brings no base values, so the record falls back to those of a default
    // Annotations: time 0.0 and -1 for both the gridscan index and the cycle number.
    const anno::Hologram hologram(sampleBandPass(), 5);
    EXPECT_EQ(keysOf(hologram), (BASE_KEYS + Keys{"bandpass", "index"}));
    EXPECT_EQ(hologram.timepoint().value(), Seconds(0.0));
    EXPECT_TRUE(hologram.location() == anno::Annotations().location());
    EXPECT_EQ(hologram.gridscanIndex().value(), -1);
    EXPECT_EQ(hologram.cycleNumber().value(), -1);
    EXPECT_EQ(hologram.index().value(), 5);
    // The lower limit is one above the smallest int, so the smallest int itself is not a valid
    // index.
    EXPECT_EQ(hologram.index().min(), -2147483647);
    EXPECT_TRUE(hologram.bandpass() == sampleBandPass());
}

TEST(AnnotationRecordsTest, HologramOfAStackCarriesTheStackValues)
{
    const anno::Hologram hologram(sampleHoloStack(), 0);
    EXPECT_EQ(hologram.timepoint().value(), Seconds(12.5));
    EXPECT_TRUE(hologram.location() == sampleBase().location());
    EXPECT_EQ(hologram.gridscanIndex().value(), 17);
    EXPECT_EQ(hologram.cycleNumber().value(), 3);
    EXPECT_EQ(hologram.bandpass().radius().value(), 170.0);
    EXPECT_EQ(hologram.index().value(), 0);
    EXPECT_EQ(hologram.bandpass().name(), "bandpass");
}

TEST(AnnotationRecordsTest, AutofocusKeepsTheFurtherChildrenOfItsBase)
{
    const anno::HoloStack stack = sampleHoloStack();
    const anno::HardwareAutofocus autofocus(0.5, 1.5, 2.5, 0, stack);
    // The autofocus keys come directly after the four base keys, and the bandpass child taken from
    // the stack moves behind them.
    EXPECT_EQ(keysOf(autofocus), (BASE_KEYS + Keys{"sensitivity", "axis_x", "axis_y", "iteration", "bandpass"}));
    // Zero is the lowest iteration allowed, so this record sits exactly on the limit.
    EXPECT_EQ(autofocus.iteration().value(), 0);
    EXPECT_EQ(autofocus.iteration().displayName(), "Iteration");
    EXPECT_EQ(autofocus.iteration().min(), 0);
    EXPECT_EQ(autofocus.sensitivity().displayName(), "");
    EXPECT_EQ(autofocus.gridscanIndex().value(), 17);
    // Its own copy: changing the record leaves the caller's base record alone.
    EXPECT_NE(autofocus.at("bandpass").get(), stack.at("bandpass").get());
}

TEST(AnnotationRecordsTest, AutofocusValuesReplaceThoseOfItsBase)
{
    // Every autofocus value of the earlier record is 9, so a 9 read from the new record would mean
    // an old child had survived.
    const anno::HardwareAutofocus earlier(9.0, 9.0, 9.0, 9, sampleBase());
    const anno::HardwareAutofocus autofocus(0.25, 0.5, 0.75, 3, earlier);
    EXPECT_EQ(keysOf(autofocus), (BASE_KEYS + Keys{"sensitivity", "axis_x", "axis_y", "iteration"}));
    EXPECT_EQ(autofocus.sensitivity().value(), 0.25);
    EXPECT_EQ(autofocus.iteration().value(), 3);
}

TEST(AnnotationRecordsTest, AutofocusIterationMustConvertToANonNegativeInt)
{
    // The iteration is passed as unsigned but stored as int. 2147483647 is the largest value that
    // fits; 2147483648 turns into -2147483648, falls below the minimum of 0 and is reported with
    // that converted value.
    EXPECT_EQ(anno::HardwareAutofocus(0, 0, 0, 2147483647u, anno::Annotations()).iteration().value(), 2147483647);
    EXPECT_EQ(messageOf<ValidationError>([] { anno::HardwareAutofocus(0, 0, 0, 2147483648u, anno::Annotations()); }),
              "Value -2147483648 is less than minimum 0 for property iteration");
}

TEST(AnnotationRecordsTest, FluorescenceRecordHoldsItsOwnParameters)
{
    FluoParameters parameters = sampleFluoParameters();
    FluoAnnotations record(parameters, anno::Annotations());
    EXPECT_EQ(keysOf(record), (BASE_KEYS + Keys{"fluo_parameters"}));
    EXPECT_EQ(record.params().fluoChannel(), FluoChannel::GFP);
    EXPECT_EQ(record.params().name(), "fluo_parameters");
    EXPECT_EQ(record.cycleNumber().value(), -1);

    // Independence is checked in both directions: the caller's gain goes to 10 while the record
    // keeps 40, then the record's intensity goes to 20 while the caller keeps 60.
    parameters.gain().setValue(10);
    EXPECT_EQ(record.params().gain().value(), 40);
    record.params().intensity().setValue(20);
    EXPECT_EQ(parameters.intensity().value(), 60);
}

TEST(AnnotationRecordsTest, FluorescenceRecordOfAFluorescenceBaseTakesTheGivenParameters)
{
    const FluoAnnotations earlier(sampleFluoParameters(), sampleBase());
    // The earlier record holds GFP parameters, so finding DAPI shows that the given parameters
    // won, while the gridscan index of 17 still comes from the earlier record.
    const FluoParameters dapi(FluoChannel::DAPI, 1, FluoParameters::Seconds(0.1), 10, 10, DistanceMicrometres(0));
    const FluoAnnotations record(dapi, earlier);
    EXPECT_EQ(keysOf(record), (BASE_KEYS + Keys{"fluo_parameters"}));
    EXPECT_EQ(record.params().fluoChannel(), FluoChannel::DAPI);
    EXPECT_EQ(record.gridscanIndex().value(), 17);
}

TEST(AnnotationRecordsTest, DevelopmentStackWithoutExtraDataHasAnEmptyGroup)
{
    const DevelStackAnnotations stack(Seconds(1.0), sampleLocation(), 0, 0, "raw");
    EXPECT_EQ(keysOf(stack), (BASE_KEYS + Keys{"image_type", "extra_data"}));
    EXPECT_EQ(DevelStackAnnotations::extraDataPropKey(), "extra_data");
    // The group is present even with no extra data given, so the accessor can be called without
    // testing for the child first.
    EXPECT_TRUE(stack.extraData().value().empty());
    EXPECT_EQ(stack.extraData().displayName(), "");
    EXPECT_EQ(stack.imageType().value(), "raw");
    EXPECT_EQ(stack.imageType().displayName(), "");
}

TEST(AnnotationRecordsTest, DevelopmentExtraDataIsACopyUnderItsOwnName)
{
    GroupProperty extra({std::make_shared<anno::IntProperty>(3, "gain", "")}, "extra_data", "Extras");
    const DevelStackAnnotations stack(Seconds(1.0), sampleLocation(), 0, 0, "raw", extra);
    EXPECT_EQ(stack.extraData().displayName(), "Extras");
    // Comparing addresses shows that the children were copied too, not merely the group around
    // them.
    EXPECT_NE(stack.extraData().value()[0].get(), extra.value()[0].get());

    // The group keeps the name it came with. As extraData() looks for "extra_data", a group named
    // "packet_values" is stored but cannot be reached through that accessor.
    const GroupProperty otherName({}, "packet_values", "");
    const DevelStackAnnotations misnamed(Seconds(1.0), sampleLocation(), 0, 0, "raw", otherName);
    EXPECT_TRUE(misnamed.hasChild("packet_values"));
    EXPECT_EQ(messageOf<std::out_of_range>([&] { misnamed.extraData(); }), "extra_data not found");
}

TEST(AnnotationRecordsTest, SetMsecIsFoundOnlyWhenPutInByHand)
{
    DevelStackAnnotations stack = sampleDevelStack();
    EXPECT_EQ(messageOf<std::out_of_range>([&] { stack.setMsec(); }), "set_msec not found");
    // This is a copy of the child list, so the push_back has no effect on the record until
    // setValue hands the list back.
    auto children = stack.value();
    children.push_back(std::make_shared<anno::StringProperty>("125", "set_msec", ""));
    stack.setValue(children);
    EXPECT_EQ(stack.setMsec().value(), "125");
}

TEST(AnnotationRecordsTest, DevelopmentImageAppendsItsIndex)
{
    const DevelAnnotations image(sampleDevelStack(), 3);
    EXPECT_EQ(image.index().value(), 3);
    EXPECT_EQ(image.imageType().value(), "focus_sweep");
    EXPECT_EQ(image.extraData().value().size(), 2u);
    // Dereferencing the clone lets typeid see its dynamic type, which catches a clone cut down to
    // a base class.
    EXPECT_EQ(typeid(*image.clone()), typeid(DevelAnnotations));
    // The two calls lie on either side of the limit: -2147483647 is accepted, and the smallest
    // int, one lower, is refused.
    EXPECT_NO_THROW(DevelAnnotations(sampleDevelStack(), -2147483647));
    EXPECT_THROW(DevelAnnotations(sampleDevelStack(), std::numeric_limits<int>::min()), ValidationError);
}

} // namespace
} // namespace zv::test
