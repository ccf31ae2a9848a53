/*
 * Pins down what assignment between annotation records copies, which differs with the overload
 * chosen. Through an Annotations reference the source's whole child list replaces the target's,
 * unknown children included, while HoloStack and Hologram assigned as themselves take a fixed set
 * and drop the rest. Several tests add an extra child with withUnknownChild, assign, compare the
 * keys in order and use sharesAChild to check that the two records hold separate objects. The two
 * VoxelSize types are tested apart, since one shares its children after assignment and the other
 * copies values.
 */
#include "AnnotationTestRecords.h"

#include <gtest/gtest.h>

namespace zv::test {
namespace {

using Seconds = anno::Annotations::Seconds;

/// A record read from a stored group that holds one child no record defines.
template <typename T>
T withUnknownChild(const T& record)
{
    auto stored = throughJson(record);
    // Copies the list of pointers, so the extra child is added without touching the stored group's
    // own list, while the children themselves stay shared with it.
    auto children = stored->value();
    children.push_back(std::make_shared<anno::StringProperty>("kept?", "legacy_note", ""));
    return T(GroupProperty(children, "annotations", ""));
}

// Compares addresses, not values, and just at the top level: equal copies give false, and a child
// shared deeper inside a nested group goes unnoticed.
bool sharesAChild(const GroupProperty& a, const GroupProperty& b)
{
    for (const auto& x : a.value())
        for (const auto& y : b.value())
            if (x.get() == y.get())
                return true;
    return false;
}

TEST(AnnotationAssignmentTest, VirtualAssignmentCopiesEveryChildOfTheOtherRecord)
{
    struct Case
    {
        std::string name;
        std::shared_ptr<anno::Annotations> target;
        std::shared_ptr<anno::Annotations> source;
    };
    const std::vector<Case> cases{
        {"volume into base", std::make_shared<anno::Annotations>(),
         std::make_shared<anno::VolumeAnnotations>(sampleVolume())},
        {"plane into RIVol", std::make_shared<anno::RIVol>(sampleRIVol()),
         std::make_shared<anno::RIPlane>(sampleRIVol(), 6)},
        {"stack with extra into stack", std::make_shared<anno::HoloStack>(sampleHoloStack()),
         std::make_shared<anno::HoloStack>(withUnknownChild(sampleHoloStack()))},
        {"fluorescence with extra", std::make_shared<FluoAnnotations>(sampleFluoParameters(), anno::Annotations()),
         std::make_shared<FluoAnnotations>(withUnknownChild(FluoAnnotations(sampleFluoParameters(), sampleBase())))},
        {"development image into stack", std::make_shared<DevelStackAnnotations>(sampleDevelStack()),
         std::make_shared<DevelAnnotations>(sampleDevelStack(), 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        anno::Annotations& target = *c.target;
        // Both sides have the static type Annotations, so the target's class takes effect through
        // virtual dispatch alone.
        target = *c.source;
        EXPECT_EQ(keysOf(target), keysOf(*c.source));
        // The casts pick the plain group comparison, since the two sides may differ in class, as
        // with a RIPlane assigned to a RIVol.
        EXPECT_TRUE(static_cast<const GroupProperty&>(target) == static_cast<const GroupProperty&>(*c.source));
        EXPECT_FALSE(sharesAChild(target, *c.source));
    }
}

TEST(AnnotationAssignmentTest, RecordAssignmentsForwardToTheVirtualOne)
{
    anno::RIVol volume = sampleRIVol();
    // The object stays a RIVol, yet it takes over the plane's z child along with the others.
    volume = anno::RIPlane(sampleRIVol(), 3);
    EXPECT_EQ(keysOf(volume), (RIVOL_KEYS + Keys{"z"}));

    anno::HardwareAutofocus autofocus(1, 2, 3, 4, anno::Annotations());
    autofocus = withUnknownChild(anno::HardwareAutofocus(5, 6, 7, 8, sampleBase()));
    // The target began with 1, so 5.0 can come from the source alone.
    EXPECT_EQ(autofocus.sensitivity().value(), 5.0);
    EXPECT_TRUE(autofocus.hasChild("legacy_note"));

    FluoAnnotations fluo(sampleFluoParameters(), anno::Annotations());
    fluo = withUnknownChild(FluoAnnotations(sampleFluoParameters(), sampleBase()));
    EXPECT_TRUE(fluo.hasChild("legacy_note"));
    EXPECT_EQ(fluo.gridscanIndex().value(), 17);

    DevelAnnotations image(sampleDevelStack(), 0);
    image = DevelAnnotations(sampleDevelStack(), 4);
    EXPECT_EQ(image.index().value(), 4);
}

TEST(AnnotationAssignmentTest, SelfAssignmentLeavesTheRecordUnchanged)
{
    for (const auto& kind : recordKinds()) {
        SCOPED_TRACE(kind.name);
        const auto record = kind.make();
        // The clone has children of its own, so it still shows the old state if self-assignment
        // damages the record, for instance by clearing the children before reading them.
        const auto before = record->clone();
        anno::Annotations& ref = *record;
        ref = *record;
        EXPECT_TRUE(*record == *before);
    }
    // Assigning a Hologram as itself takes another overload than the base assignment in the loop,
    // so it gets its own check; index 4 must survive.
    anno::Hologram hologram(sampleHoloStack(), 4);
    const anno::Hologram& same = hologram;
    hologram = same;
    EXPECT_EQ(keysOf(hologram), (BASE_KEYS + Keys{"bandpass", "index"}));
    EXPECT_EQ(hologram.index().value(), 4);
}

TEST(AnnotationAssignmentTest, HoloStackAssignmentTakesTheBaseChildrenAndBandPassOnly)
{
    // Both sides start with legacy_note, so its absence afterwards shows that the target's old
    // extra is dropped and the source's is not carried over.
    anno::HoloStack target = withUnknownChild(anno::HoloStack(BandPass1024(1, 2, 3, "BandPass"), anno::Annotations()));
    const anno::HoloStack source = withUnknownChild(sampleHoloStack());
    target = source;
    EXPECT_EQ(keysOf(target), (BASE_KEYS + Keys{"bandpass"}));
    EXPECT_EQ(target.gridscanIndex().value(), 17);
    // The target was built from 1, 2 and 3, so 250.0 has arrived with the source's band pass.
    EXPECT_EQ(target.bandpass().coordJ().value(), 250.0);
    EXPECT_FALSE(sharesAChild(target, source));

    // Through the base class every child comes along.
    anno::HoloStack other = sampleHoloStack();
    // The cast changes the static type of the left side and with it the overload; the same two
    // classes now give a different result.
    static_cast<anno::Annotations&>(other) = source;
    EXPECT_TRUE(other.hasChild("legacy_note"));
}

TEST(AnnotationAssignmentTest, HologramAssignmentKeepsTheOtherIndexLast)
{
    anno::Hologram target(BandPass1024(1, 2, 3, "BandPass"), 0);
    const anno::Hologram source = withUnknownChild(anno::Hologram(sampleHoloStack(), 9));
    target = source;
    // The source's legacy_note is gone and index closes the list, its value replaced: 0 before, 9
    // after.
    EXPECT_EQ(keysOf(target), (BASE_KEYS + Keys{"bandpass", "index"}));
    EXPECT_EQ(target.index().value(), 9);
    EXPECT_EQ(target.cycleNumber().value(), 3);
    EXPECT_FALSE(sharesAChild(target, source));
}

TEST(AnnotationAssignmentTest, VolumeVoxelSizeAssignmentSharesTheChildObjects)
{
    using VoxelSize = anno::VolumeAnnotations::VoxelSize;
    VoxelSize target(Distance(1), Distance(1), Distance(1));
    VoxelSize source(Distance(2e-7), Distance(3e-7), Distance(4e-7));
    target = source;
    EXPECT_EQ(target.width().value().count(), 2e-7);
    // Writing to the source after the assignment is the probe: the target's width moves from 2e-7
    // to 5e-7, so both hold the same width object.
    source.width().setValue(Distance(5e-7));
    EXPECT_EQ(target.width().value().count(), 5e-7);
}

TEST(AnnotationAssignmentTest, RIVolVoxelSizeAssignmentCopiesTheValues)
{
    using VoxelSize = anno::RIVol::VoxelSize;
    VoxelSize target(Distance(1), Distance(1), Distance(1));
    VoxelSize source(Distance(2e-7), Distance(3e-7), Distance(4e-7));
    target = source;
    EXPECT_TRUE(target == source);
    // The same late write as for the other VoxelSize, but here the target keeps 2e-7, so later
    // changes to the source don't reach it.
    source.width().setValue(Distance(5e-7));
    EXPECT_EQ(target.width().value().count(), 2e-7);
    EXPECT_EQ(target.name(), "voxel_size");
}

} // namespace
} // namespace zv::test
