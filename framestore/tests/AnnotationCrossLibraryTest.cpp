/*
 * Checks that annotation records can be created, identified and cloned on either side of a library
 * boundary. Records made here go to the probe, which must name their class and read a plane's
 * index through base references; a hologram made in the probe is cast here. If the two libraries
 * did not agree on type identity, such casts could fail although the class is right.
 */
#include "AnnotationProbe.h"
#include "AnnotationTestRecords.h"

#include <gtest/gtest.h>

namespace zv::test {
namespace {

// The probe is another shared library: its dynamic_casts compare type identities that were
// emitted in the frame-store library.
TEST(AnnotationCrossLibraryTest, RecordsKeepTheirClassThroughBasePointersInAnotherLibrary)
{
    // Maps the name of a record kind to its class, as some kinds build the same class in different
    // ways. A new kind in recordKinds() needs an entry here, or at() throws std::out_of_range.
    const std::map<std::string, std::string> classOfKind{{"DefaultAnnotations", "Annotations"},
                                                         {"Annotations", "Annotations"},
                                                         {"VolumeAnnotations", "VolumeAnnotations"},
                                                         {"PlaneAnnotations", "PlaneAnnotations"},
                                                         {"HoloStack", "HoloStack"},
                                                         {"HologramOfStack", "Hologram"},
                                                         {"HologramOfBandPass", "Hologram"},
                                                         {"HardwareAutofocus", "HardwareAutofocus"},
                                                         {"RIVol", "RIVol"},
                                                         {"RIPlane", "RIPlane"},
                                                         {"RIGradVolOfVolume", "RIGradVol"},
                                                         {"RIGradVolOfValues", "RIGradVol"},
                                                         {"RIGradPlane", "RIGradPlane"},
                                                         {"RytovField", "RytovField"},
                                                         {"StainedVol", "StainedVol"},
                                                         {"StainedPlane", "StainedPlane"},
                                                         {"Fluo", "FluoAnnotations"},
                                                         {"DevelStack", "DevelStackAnnotations"},
                                                         {"Devel", "DevelAnnotations"}};
    for (const auto& kind : recordKinds()) {
        SCOPED_TRACE(kind.name);
        const std::shared_ptr<Property> record = kind.make();
        EXPECT_EQ(annotationClassOf(*record), classOfKind.at(kind.name));
        // cloneHere takes an Annotations, while the pointer is held as a Property. The reference
        // cast throws std::bad_cast for a kind that is not derived from Annotations.
        const auto& base = dynamic_cast<const annotations::Annotations&>(*record);
        EXPECT_EQ(annotationClassOf(*cloneHere(base)), classOfKind.at(kind.name));
    }
    // The group carries the records' name, "annotations", but the class decides and not the name,
    // so the answer is empty.
    EXPECT_EQ(annotationClassOf(GroupProperty({}, "annotations", "")), "");
}

TEST(AnnotationCrossLibraryTest, PlaneIndexIsReachedThroughTheBaseRecord)
{
    const annotations::RIPlane plane(sampleRIVol(), 11);
    EXPECT_EQ(riPlaneZ(plane), 11);
    EXPECT_EQ(riPlaneZ(sampleRIVol()), -1);
}

TEST(AnnotationCrossLibraryTest, RecordBuiltInAnotherLibraryCastsHere)
{
    const auto record = hologramBuiltHere();
    const auto* hologram = dynamic_cast<const annotations::Hologram*>(record.get());
    // ASSERT ends the test on null, since the next line dereferences the pointer.
    ASSERT_NE(hologram, nullptr);
    EXPECT_EQ(hologram->index().value(), 7);
    EXPECT_NE(dynamic_cast<const annotations::HoloStack*>(record.get()), nullptr);
    // A cast to an unrelated class must give null, which shows that the casts above really tell
    // classes apart.
    EXPECT_EQ(dynamic_cast<const annotations::RIVol*>(record.get()), nullptr);
}

} // namespace
} // namespace zv::test
