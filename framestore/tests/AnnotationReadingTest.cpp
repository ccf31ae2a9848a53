/*
 * Tests how the record classes read themselves from a stored property group, and how they refuse a
 * bad one. A test takes a sample record, turns it into a plain group with storedOf, edits that
 * group with without or withChild, and passes it to a reading constructor. The outcome is then
 * compared by key order, by value, by object identity or by exact error text. The exception type
 * is part of what is tested: some missing children raise ValidationError with key and group name,
 * others a bare std::out_of_range. The edits build new groups, so one stored group can serve
 * several cases.
 */
#include "AnnotationTestRecords.h"
#include <testsupport/Expect.h>

#include <properties/ValidationError.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <typeinfo>

namespace zv::test {
namespace {

using Seconds = anno::Annotations::Seconds;

/// The stored form of a record, as a plain group of the given name.
GroupProperty storedOf(const Property& record, const std::string& name = "stored")
{
    // The default name "stored" differs from the records' own "annotations" and reappears in the
    // expected error texts below.
    return GroupProperty(throughJson(record)->value(), name, "");
}

GroupProperty without(const GroupProperty& group, const Keys& keys)
{
    auto children = group.value();
    // Keys that the group doesn't hold are ignored silently, so a misspelt key returns the group
    // unchanged and the test using it would no longer test a missing child.
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [&keys](const auto& child) {
                                      return std::find(keys.begin(), keys.end(), child->name()) != keys.end();
                                  }),
                   children.end());
    return GroupProperty(children, group.name(), group.displayName());
}

/// The group with child in place of the child of the same key, or first (last) when it has none.
GroupProperty withChild(const GroupProperty& group, const std::shared_ptr<Property>& child, bool last = false)
{
    // A copy of the pointer list: the given group keeps its children in place, and both groups
    // share the child objects.
    auto children = group.value();
    const auto same = std::find_if(children.begin(), children.end(),
                                   [&child](const auto& present) { return present->name() == child->name(); });
    // A replaced child keeps its position, so last matters just for a key that the group doesn't
    // hold yet.
    if (same != children.end())
        *same = child;
    else
        children.insert(last ? children.end() : children.begin(), child);
    return GroupProperty(children, group.name(), group.displayName());
}

// Drops the kinds without a read function, which would otherwise be called empty in the loops
// below.
std::vector<RecordKind> readableKinds()
{
    auto kinds = recordKinds();
    kinds.erase(std::remove_if(kinds.begin(), kinds.end(), [](const RecordKind& kind) { return !kind.read; }),
                kinds.end());
    return kinds;
}

TEST(AnnotationReadingTest, RecordsOfOlderReleasesWithoutCycleOrGridscanIndexReadMinusOne)
{
    for (const auto& kind : readableKinds()) {
        SCOPED_TRACE(kind.name);
        const auto record = kind.make();
        // Both children are removed from the stored form, yet the record must come out with its
        // full key list, each of the two filled with -1, and with the stored timepoint untouched.
        const auto read = kind.read(without(storedOf(*record), {"cycle_number", "gridscan_index"}));
        EXPECT_EQ(read->cycleNumber().value(), -1);
        EXPECT_EQ(read->gridscanIndex().value(), -1);
        EXPECT_EQ(keysOf(*read), kind.readKeys.empty() ? kind.keys : kind.readKeys);
        EXPECT_EQ(read->timepoint().value(), record->timepoint().value());
    }
}

TEST(AnnotationReadingTest, UnknownStoredChildrenAreKeptAfterTheRecordsOwnAsTheSameObjects)
{
    for (const auto& kind : readableKinds()) {
        SCOPED_TRACE(kind.name);
        const auto note = std::make_shared<anno::StringProperty>("from a newer release", "legacy_note", "");
        const auto extra = std::make_shared<GroupProperty>(GroupProperty::Children(), "later_group", "Later");
        // The inner call appends legacy_note and the outer one later_group, which fixes the order
        // expected below.
        const GroupProperty stored = withChild(withChild(storedOf(*kind.make()), note, true), extra, true);
        const auto read = kind.read(stored);
        const Keys own = kind.readKeys.empty() ? kind.keys : kind.readKeys;
        EXPECT_EQ(keysOf(*read), (own + Keys{"legacy_note", "later_group"}));
        // Unknown children are passed on by pointer, not rebuilt, so a read record and the group
        // it came from share them. The record's own base children are treated differently, as
        // BaseChildrenAreRebuiltWithTheRecordsOwnNamesAndLimits shows.
        EXPECT_EQ(read->at("legacy_note").get(), note.get());
        EXPECT_EQ(read->at("later_group").get(), extra.get());
        EXPECT_EQ(read->name(), "annotations");
        EXPECT_EQ(read->displayName(), "");
    }
}

TEST(AnnotationReadingTest, UnknownChildrenStoredFirstStillFollowTheRecordsOwn)
{
    const auto note = std::make_shared<anno::StringProperty>("first", "legacy_note", "");
    // withChild puts the note in front here, as last is left false; the reader still lists the
    // record's own keys first.
    EXPECT_EQ(keysOf(anno::Annotations(withChild(storedOf(sampleBase()), note))), (BASE_KEYS + Keys{"legacy_note"}));
    EXPECT_EQ(keysOf(anno::RIVol(withChild(storedOf(sampleRIVol()), note))), (RIVOL_KEYS + Keys{"legacy_note"}));
    // An index child read by a plane reader is one of the carried children: it keeps its
    // place among them.
    EXPECT_EQ(keysOf(anno::RIPlane(withChild(storedOf(anno::RIPlane(sampleRIVol(), 1)), note))),
              (RIVOL_KEYS + Keys{"legacy_note", "z"}));
}

TEST(AnnotationReadingTest, StoredNameDoesNotMatter)
{
    EXPECT_EQ(anno::Annotations(storedOf(sampleBase(), "annotations_v0")).name(), "annotations");
    // The sample is named "annotations" and the stored group "whatever", so equality holds because
    // the reader gives the record its own name.
    EXPECT_TRUE(anno::RIVol(storedOf(sampleRIVol(), "whatever")) == sampleRIVol());
}

TEST(AnnotationReadingTest, BaseChildrenAreRebuiltWithTheRecordsOwnNamesAndLimits)
{
    // The stored child has the display name "Grid" and the range 0 to 5000. Only its value, 1024,
    // may come through: display name and limits are the record's own, and 1024 is just inside the
    // range of -1 to 1024.
    const GroupProperty stored = withChild(
        storedOf(anno::Annotations()), std::make_shared<anno::IntProperty>(1024, "gridscan_index", "Grid", 0, 5000));
    const anno::Annotations read(stored);
    EXPECT_EQ(read.gridscanIndex().value(), 1024);
    EXPECT_EQ(read.gridscanIndex().displayName(), "");
    EXPECT_EQ(read.gridscanIndex().min(), -1);
    EXPECT_EQ(read.gridscanIndex().max(), 1024);
    // A different object from the stored one, so setting either value later leaves the other
    // alone.
    EXPECT_NE(read.at("gridscan_index").get(), stored.at("gridscan_index").get());
}

TEST(AnnotationReadingTest, MissingOrMistypedBaseChildrenAreRefusedWithTheirKeyAndGroup)
{
    const GroupProperty stored = storedOf(sampleBase());
    const auto bad = std::make_shared<anno::StringProperty>("x", "timepoint", "");
    // A float holding a whole number is still refused for cycle_number: the class of the child
    // must match, and no conversion takes place.
    const auto badCycle = std::make_shared<anno::FloatProperty>(1.0, "cycle_number", "");
    struct Case
    {
        std::string name;
        GroupProperty group;
        std::string message;
    };
    const std::vector<Case> cases{
        {"no timepoint", without(stored, {"timepoint"}), "timepoint not found in property stored"},
        {"no location", without(stored, {"location"}), "location not found in property stored"},
        {"text timepoint", withChild(stored, bad),
         "timepoint in property stored doesn't match expected type: std::bad_cast"},
        {"float cycle", withChild(stored, badCycle),
         "cycle_number in property stored doesn't match expected type: std::bad_cast"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messageOf<ValidationError>([&] { anno::Annotations{c.group}; }), c.message);
    }
}

TEST(AnnotationReadingTest, ARecordsOwnChildrenAreReadBeforeItsBase)
{
    // Children of both levels are missing at once, and the first failure ends the read. The
    // message names depth and not timepoint, so RIVol's own children are looked up before those of
    // the base.
    const GroupProperty stored = without(storedOf(sampleRIVol()), {"timepoint", "depth", "mounting_medium_ri"});
    // The braces matter: anno::RIVol(stored); would declare a new variable called stored instead
    // of reading the group.
    EXPECT_EQ(messageOf<ValidationError>([&] { anno::RIVol{stored}; }), "depth not found in property stored");
}

TEST(AnnotationReadingTest, RequiredChildrenOfEachRecordAreNamedWhenMissing)
{
    struct Case
    {
        std::string name;
        std::function<void(const GroupProperty&)> read;
        GroupProperty stored;
        std::string missing;
    };
    // Each row names one child that its reader can't do without. The same key may fail differently
    // elsewhere: max_ri_grad raises ValidationError in VolumeAnnotations but std::out_of_range in
    // RIGradVol.
    const std::vector<Case> cases{
        {"RytovField", [](const GroupProperty& g) { anno::RytovField{g}; },
         storedOf(anno::RytovField(1, 2, 3, 4, 5, 6, 7, 8, sampleBase())), "bandpass_y"},
        {"HoloStack", [](const GroupProperty& g) { anno::HoloStack{g}; }, storedOf(sampleHoloStack()), "bandpass"},
        {"HardwareAutofocus", [](const GroupProperty& g) { anno::HardwareAutofocus{g}; },
         storedOf(anno::HardwareAutofocus(1, 2, 3, 4, sampleBase())), "iteration"},
        {"StainedVol", [](const GroupProperty& g) { anno::StainedVol{g}; }, storedOf(sampleStainedVol()),
         "stain_color"},
        {"VolumeAnnotations", [](const GroupProperty& g) { anno::VolumeAnnotations{g}; }, storedOf(sampleVolume()),
         "max_ri_grad"},
        {"RIVol", [](const GroupProperty& g) { anno::RIVol{g}; }, storedOf(sampleRIVol()), "voxel_size"},
        {"Fluo", [](const GroupProperty& g) { FluoAnnotations{g}; },
         storedOf(FluoAnnotations(sampleFluoParameters(), sampleBase())), "fluo_parameters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messageOf<ValidationError>([&] { c.read(without(c.stored, {c.missing})); }),
                  c.missing + " not found in property stored");
    }
}

TEST(AnnotationReadingTest, AWronglyNamedVoxelSizeIsRefused)
{
    // The children are valid and just the group name is wrong. The last check below reads the same
    // children under "voxel_size" and succeeds, so the name alone causes the refusal.
    const GroupProperty named =
        storedOf(anno::RIVol::VoxelSize(Distance(1e-7), Distance(1e-7), Distance(1e-7)), "voxelSize");
    const std::string message = "VoxelSize name should be \"voxel_size\", but instead got voxelSize";
    expectLoggedThrow<ValidationError>([&] { anno::RIVol::VoxelSize{named}; }, message);
    expectLoggedThrow<ValidationError>([&] { anno::VolumeAnnotations::VoxelSize{named}; }, message);
    EXPECT_NO_THROW(anno::RIVol::VoxelSize(GroupProperty(named.value(), "voxel_size", "")));
}

TEST(AnnotationReadingTest, AVoxelSizeWithANegativeSideOrOneThatIsNotANumberIsRefused)
{
    const Distance side(1e-7);
    // Builds the full expected text: refusal("-1e-07", "width") starts with "Value -1e-07 m" and
    // ends with "voxel_size.width". The number is given as text, so the way it is printed is
    // tested as well.
    const auto refusal = [](const std::string& value, const std::string& name) {
        return "Value " + value + " m is not a voxel size (a length of at least 0) for property voxel_size." + name;
    };
    const struct
    {
        Distance width, height, depth;
        std::string message; // empty: accepted
    } cases[] = {
        {side, side, Distance(2e-7), ""},
        {Distance(0.0), Distance(0.0), Distance(0.0), ""}, // not known yet
        {Distance(-1e-7), side, side, refusal("-1e-07", "width")},
        {side, Distance(-2.0), side, refusal("-2", "height")},
        {side, side, Distance(-1e-7), refusal("-1e-07", "depth")},
        {side, side, Distance(std::nan("")), refusal("nan", "depth")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        if (c.message.empty()) {
            // The sides come back exactly as given, so comparing the lengths without a tolerance
            // is sound.
            EXPECT_EQ(anno::RIVol::VoxelSize(c.width, c.height, c.depth).depth().value(), c.depth);
            EXPECT_EQ(anno::VolumeAnnotations::VoxelSize(c.width, c.height, c.depth).width().value(), c.width);
            continue;
        }
        // Here the constructor taking three lengths does the refusing, so a bad size is stopped
        // before it can become part of a record.
        expectLoggedThrow<ValidationError>([&] { anno::RIVol::VoxelSize(c.width, c.height, c.depth); }, c.message);
        expectLoggedThrow<ValidationError>([&] { anno::VolumeAnnotations::VoxelSize(c.width, c.height, c.depth); },
                                           c.message);
    }
}

TEST(AnnotationReadingTest, VoxelSizesReadBackWithTheirStoredDisplayNames)
{
    const anno::VolumeAnnotations volume = sampleVolume();
    // The two VoxelSize types differ in display name: "Voxel Size" in a volume record, empty in a
    // RIVol. Reading must keep that difference.
    EXPECT_EQ(volume.voxelSize().displayName(), "Voxel Size");
    EXPECT_EQ(sampleRIVol().voxelSize().displayName(), "");
    EXPECT_EQ(anno::VolumeAnnotations(storedOf(volume)).voxelSize().displayName(), "Voxel Size");
    EXPECT_EQ(anno::RIVol(storedOf(sampleRIVol())).voxelSize().displayName(), "");
}

TEST(AnnotationReadingTest, PlaneAndGradientReadersTakeOverTheirStoredIndexChildren)
{
    struct Case
    {
        std::string name;
        std::function<void(const GroupProperty&)> read;
        GroupProperty stored;
        std::string key;
    };
    // These children raise the plain standard exceptions when they are missing or mistyped, not a
    // ValidationError, and the text has no group name. A caller that catches ValidationError alone
    // would miss them.
    const std::vector<Case> cases{
        {"PlaneAnnotations", [](const GroupProperty& g) { anno::PlaneAnnotations{g}; },
         storedOf(anno::PlaneAnnotations(sampleVolume(), 3)), "z"},
        {"RIGradPlane", [](const GroupProperty& g) { anno::RIGradPlane{g}; },
         storedOf(anno::RIGradPlane(sampleRIGradVol(), 3)), "z"},
        {"StainedPlane", [](const GroupProperty& g) { anno::StainedPlane{g}; },
         storedOf(anno::StainedPlane(sampleStainedVol(), 3)), "z"},
        {"Hologram", [](const GroupProperty& g) { anno::Hologram{g}; }, storedOf(anno::Hologram(sampleHoloStack(), 3)),
         "index"},
        {"RIGradVol bottom", [](const GroupProperty& g) { anno::RIGradVol{g}; }, storedOf(sampleRIGradVol()),
         "bottom_gradient_bound"},
        {"RIGradVol top", [](const GroupProperty& g) { anno::RIGradVol{g}; }, storedOf(sampleRIGradVol()),
         "top_gradient_bound"},
        {"RIGradVol max", [](const GroupProperty& g) { anno::RIGradVol{g}; }, storedOf(sampleRIGradVol()),
         "max_ri_grad"},
        {"RIGradVol min", [](const GroupProperty& g) { anno::RIGradVol{g}; }, storedOf(sampleRIGradVol()),
         "min_ri_grad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messageOf<std::out_of_range>([&] { c.read(without(c.stored, {c.key})); }), c.key + " not found");
        // Same key, wrong class: withChild puts this text in the place of the number, so the child
        // is found but can't be cast.
        const auto text = std::make_shared<anno::StringProperty>("3", c.key, "");
        EXPECT_THROW(c.read(withChild(c.stored, text)), std::bad_cast);
        // The unedited group must read without error, which proves that the two failures above
        // come from the edit.
        EXPECT_NO_THROW(c.read(c.stored));
    }
}

TEST(AnnotationReadingTest, RIPlaneReaderRequiresZButLeavesItsClassToTheAccessor)
{
    const GroupProperty stored = storedOf(anno::RIPlane(sampleRIVol(), 5));
    EXPECT_EQ(messageOf<std::out_of_range>([&] { anno::RIPlane{without(stored, {"z"})}; }), "z not found");
    // Built outside any EXPECT_THROW on purpose of the check: the reader looks for the presence of
    // z and not its class, so construction has to succeed, and the mismatch shows when z() is
    // called.
    const anno::RIPlane textZ(withChild(stored, std::make_shared<anno::StringProperty>("5", "z", "")));
    EXPECT_THROW(textZ.z(), std::bad_cast);
    EXPECT_EQ(anno::RIPlane(stored).z().value(), 5);
}

TEST(AnnotationReadingTest, FluorescenceParametersAreReadIntoAnObjectOfTheirOwn)
{
    const GroupProperty stored = storedOf(FluoAnnotations(sampleFluoParameters(), sampleBase()));
    const FluoAnnotations read(stored);
    // The parameters are rebuilt rather than shared with the stored group, unlike unknown
    // children, which keep their identity.
    EXPECT_NE(read.at("fluo_parameters").get(), stored.at("fluo_parameters").get());
    EXPECT_EQ(read.params().fluoChannel(), FluoChannel::GFP);

    const auto notAGroup = std::make_shared<anno::StringProperty>("GFP", "fluo_parameters", "");
    // The parameters are a required child, so the wrong class is reported as a ValidationError
    // with key and group, and std::bad_cast appears just in its text.
    EXPECT_EQ(messageOf<ValidationError>([&] { FluoAnnotations{withChild(stored, notAGroup)}; }),
              "fluo_parameters in property stored doesn't match expected type: std::bad_cast");

    // Parameters stored before "fire_each" existed.
    const auto& storedParameters = dynamic_cast<const GroupProperty&>(*stored.at("fluo_parameters"));
    // without keeps the name "fluo_parameters", so withChild below finds the stored group by that
    // key and replaces it instead of adding a second one. The missing fire_each then reads as 1.
    const auto older = std::make_shared<GroupProperty>(without(storedParameters, {"fire_each"}));
    EXPECT_EQ(FluoAnnotations(withChild(stored, older)).params().fireEach().value(), 1);
}

} // namespace
} // namespace zv::test
