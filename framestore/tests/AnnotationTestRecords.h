/*
 * Supplies the annotation tests with sample records, the key lists expected of them and a table of
 * record kinds. The samples build on each other: sampleLocation feeds sampleBase, which feeds the
 * volume, stack and stain samples, so changing a number low in that chain changes what many tests
 * expect. recordKinds pairs a factory for each kind with its keys and, where there is one, a
 * function that rebuilds the record from a plain group. Together with throughJson this lets a test
 * loop over the kinds, write each record, read it back and compare.
 */
#pragma once

#include <testsupport/Expect.h>

// Sample annotation records of every kind, built from values, and the helpers that the
// annotation tests share.

#include <framestore/annotations/Annotations.h>
#include <framestore/annotations/DevelAnnotations.h>
#include <framestore/annotations/FluoAnnotations.h>
#include <framestore/annotations/HardwareAutofocus.h>
#include <framestore/annotations/Hologram.h>
#include <framestore/annotations/PlaneAnnotations.h>
#include <framestore/annotations/RIGradPlane.h>
#include <framestore/annotations/RIPlane.h>
#include <framestore/annotations/RytovField.h>
#include <framestore/annotations/StainedPlane.h>

#include <definitions/stage/Position.h>
#include <definitions/stage/WellAddress.h>
#include <zvtools/JsonSerializer.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zv::test {

namespace anno = zv::annotations;

using Keys = std::vector<std::string>;

// The order counts, because tests compare whole vectors. Being inline, the constant can be defined
// in this header and still be a single object across the test sources that include it.
inline const Keys BASE_KEYS{"timepoint", "location", "gridscan_index", "cycle_number"};
// Already starts with the four base keys, so it must not be added to BASE_KEYS, or those four
// would be expected twice.
inline const Keys RIVOL_KEYS{"timepoint",
                             "location",
                             "gridscan_index",
                             "cycle_number",
                             "voxel_size",
                             "depth",
                             "mounting_medium_name",
                             "mounting_medium_ri",
                             "min_ri_value",
                             "max_ri_value",
                             "reconstruction_failed",
                             "has_quality_warning",
                             "unwrapped_hologram_count",
                             "carrier_wave_mean_radius"};

// The head is taken by value, so appending to it leaves constants such as BASE_KEYS unchanged.
// Keys is only an alias for a standard vector, so argument-dependent lookup searches std and not
// this namespace; code using the operator must be inside zv::test or bring it into scope.
inline Keys operator+(Keys head, const Keys& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Lists direct children only and does not descend into groups such as location. Repeated names are
// kept, which is how a test notices that a key was stored twice.
inline Keys keysOf(const GroupProperty& group)
{
    Keys keys;
    for (const auto& child : group.value())
        keys.push_back(child->name());
    return keys;
}

/// The record written as property JSON text and read back as a plain group.
inline std::shared_ptr<GroupProperty> throughJson(const Property& record)
{
    JsonSerializer writer;
    writer.serialize(record);
    JsonSerializer reader(writer.toByteArray());
    // The cast yields a null pointer if the text read back is not a group, so callers should check
    // the result before using it.
    return std::dynamic_pointer_cast<GroupProperty>(reader.deserialize());
}

// The name "somewhere" differs from "location" on purpose: tests can then tell whether a record
// names its location child itself or keeps the name it was given.
inline Location sampleLocation()
{
    return Location(WellAddress(1, 2, "well"), Position(Distance(1e-6), Distance(-2.5e-6), Distance(3e-4)), 4,
                    "somewhere", "Somewhere");
}

/// A base record with a value in every child.
inline anno::Annotations sampleBase()
{
    // None of these values equals its default (0.0, -1 and -1), so a record that lost its base
    // values cannot pass for one that kept them.
    return anno::Annotations(anno::Annotations::Seconds(12.5), sampleLocation(), 17, 3);
}

inline BandPass1024 sampleBandPass()
{
    // The third number, 170, is the radius that the hologram test reads back.
    return BandPass1024(256.0, 250.0, 170.0, "BandPass");
}

inline FluoParameters sampleFluoParameters()
{
    // Gain 40 and intensity 60 are the starting values that the copy test in the fluorescence
    // records relies on.
    return FluoParameters(FluoChannel::GFP, 2, FluoParameters::Seconds(0.25), 40, 60, DistanceMicrometres(1.5));
}

inline anno::VolumeAnnotations sampleVolume()
{
    // The three voxel sizes differ so that a mix-up of axes is visible, and the lower gradient is
    // negative to cover both signs.
    return anno::VolumeAnnotations(anno::VolumeAnnotations::VoxelSize(Distance(1e-7), Distance(2e-7), Distance(3e-7)),
                                   96, RIType(1.33), RIType(1.41), -0.25, 0.5, sampleBase());
}

inline anno::RIVol sampleRIVol()
{
    // The two flags are opposites, reconstruction failed false and quality warning true, so
    // swapping them would be noticed.
    return anno::RIVol(anno::RIVol::VoxelSize(Distance(1.5e-7), Distance(1.5e-7), Distance(2e-7)), 96, "water",
                       RIType(1.333), RIType(1.33), RIType(1.42), false, true, 95, 120.5, sampleBase());
}

inline anno::RIGradVol sampleRIGradVol()
{
    return anno::RIGradVol(sampleRIVol(), 0.1, 0.2, 0.3, 0.4);
}

inline anno::HoloStack sampleHoloStack()
{
    return anno::HoloStack(sampleBandPass(), sampleBase());
}

inline anno::StainedVol sampleStainedVol()
{
    return anno::StainedVol("#ff8000", sampleBase());
}

inline DevelStackAnnotations sampleDevelStack()
{
    // Holds an int and a string child, so the group mixes property types. It takes its name from
    // extraDataPropKey() because the extraData() accessor finds the group by that name.
    GroupProperty extra({std::make_shared<NumericProperty<int>>(7, "gain", ""),
                         std::make_shared<SimpleProperty<std::string>>("on", "mode", "")},
                        DevelStackAnnotations::extraDataPropKey(), "");
    extra.setDisplayName("");
    return DevelStackAnnotations(anno::Annotations::Seconds(2.0), sampleLocation(), 5, 8, "focus_sweep", extra);
}

/// One kind of record: how it is built from values, its keys in order, and how it is read back
/// from a stored group (none for the development records, which have no reader).
struct RecordKind
{
    std::string name;
    // A factory and not a stored record, so each call gives the test a new object that it may
    // change freely.
    std::function<std::shared_ptr<anno::Annotations>()> make;
    Keys keys;
    // Empty for kinds that cannot be read back. Test it before calling, since calling an empty
    // std::function throws std::bad_function_call.
    std::function<std::shared_ptr<anno::Annotations>(const GroupProperty&)> read;
    /// The key order of a record read back, when it differs from keys.
    Keys readKeys;
};

// T must be constructible from a GroupProperty and derive from Annotations. The result is returned
// as a pointer to the base, but the object behind it is still a T.
template <typename T>
std::function<std::shared_ptr<anno::Annotations>(const GroupProperty&)> readerOf()
{
    return [](const GroupProperty& group) { return std::make_shared<T>(group); };
}

// Builds the whole table anew on each call. A new record kind needs an entry here to be covered by
// tests that loop over the table.
inline std::vector<RecordKind> recordKinds()
{
    using std::make_shared;
    // These lists leave out the keys of the record beneath them, so each entry below adds them to
    // BASE_KEYS or RIVOL_KEYS in the order in which the children are expected.
    const Keys volume{"voxel_size", "depth", "min_ri_value", "max_ri_value", "min_ri_grad", "max_ri_grad"};
    const Keys gradient{"min_ri_grad", "max_ri_grad", "bottom_gradient_bound", "top_gradient_bound"};
    const Keys autofocus{"sensitivity", "axis_x", "axis_y", "iteration"};
    const Keys rytov{"bandpass_x",     "bandpass_y", "bandpass_radius", "carrier_wave_x",
                     "carrier_wave_y", "residues",   "fringe_quality",  "discontinuity_length"};
    // Holds the same eight keys as rytov in another order: bandpass_y is second in a record built
    // from values but seventh in one read back.
    const Keys rytovRead{"bandpass_x", "bandpass_radius", "carrier_wave_x", "carrier_wave_y",
                         "residues",   "fringe_quality",  "bandpass_y",     "discontinuity_length"};
    // Entries are filled by position: name, factory, keys, reader, read-back keys. An empty last
    // list means that a record read back has the same order as keys, and nullptr means that there
    // is no reader.
    return {
        {"DefaultAnnotations",
         [] { return make_shared<anno::Annotations>(); },
         BASE_KEYS,
         readerOf<anno::Annotations>(),
         {}},
        {"Annotations",
         [] { return make_shared<anno::Annotations>(sampleBase()); },
         BASE_KEYS,
         readerOf<anno::Annotations>(),
         {}},
        {"VolumeAnnotations",
         [] { return make_shared<anno::VolumeAnnotations>(sampleVolume()); },
         BASE_KEYS + volume,
         readerOf<anno::VolumeAnnotations>(),
         {}},
        {"PlaneAnnotations",
         [] { return make_shared<anno::PlaneAnnotations>(sampleVolume(), 3); },
         BASE_KEYS + volume + Keys{"z"},
         readerOf<anno::PlaneAnnotations>(),
         {}},
        {"HoloStack",
         [] { return make_shared<anno::HoloStack>(sampleHoloStack()); },
         BASE_KEYS + Keys{"bandpass"},
         readerOf<anno::HoloStack>(),
         {}},
        {"HologramOfStack",
         [] { return make_shared<anno::Hologram>(sampleHoloStack(), 2); },
         BASE_KEYS + Keys{"bandpass", "index"},
         readerOf<anno::Hologram>(),
         {}},
        {"HologramOfBandPass",
         [] { return make_shared<anno::Hologram>(sampleBandPass(), 5); },
         BASE_KEYS + Keys{"bandpass", "index"},
         readerOf<anno::Hologram>(),
         {}},
        {"HardwareAutofocus",
         [] { return make_shared<anno::HardwareAutofocus>(0.75, -12.5, 30.25, 6, sampleBase()); },
         BASE_KEYS + autofocus,
         readerOf<anno::HardwareAutofocus>(),
         {}},
        {"RIVol", [] { return make_shared<anno::RIVol>(sampleRIVol()); }, RIVOL_KEYS, readerOf<anno::RIVol>(), {}},
        {"RIPlane",
         [] { return make_shared<anno::RIPlane>(sampleRIVol(), 0); },
         RIVOL_KEYS + Keys{"z"},
         readerOf<anno::RIPlane>(),
         {}},
        {"RIGradVolOfVolume",
         [] { return make_shared<anno::RIGradVol>(sampleRIGradVol()); },
         RIVOL_KEYS + gradient,
         readerOf<anno::RIGradVol>(),
         {}},
        {"RIGradVolOfValues",
         [] {
             // Builds the record straight from values instead of from an existing volume, and must
             // give the same keys as the entry above. The two flags are the reverse of those in
             // sampleRIVol.
             return make_shared<anno::RIGradVol>(anno::RIVol::VoxelSize(Distance(1e-7), Distance(1e-7), Distance(1e-7)),
                                                 64, "medium", RIType(1.337), RIType(1.3), RIType(1.5), true, false, 12,
                                                 99.0, -1.0, 1.0, -2.0, 2.0, sampleBase());
         },
         RIVOL_KEYS + gradient,
         readerOf<anno::RIGradVol>(),
         {}},
        {"RIGradPlane",
         [] { return make_shared<anno::RIGradPlane>(sampleRIGradVol(), 9); },
         RIVOL_KEYS + gradient + Keys{"z"},
         readerOf<anno::RIGradPlane>(),
         {}},
        {"RytovField",
         [] { return make_shared<anno::RytovField>(10.0, 20.0, 30.0, 40.5, 50.5, 3, 0.875, 12, sampleBase()); },
         BASE_KEYS + rytov, readerOf<anno::RytovField>(), BASE_KEYS + rytovRead},
        {"StainedVol",
         [] { return make_shared<anno::StainedVol>(sampleStainedVol()); },
         BASE_KEYS + Keys{"stain_color"},
         readerOf<anno::StainedVol>(),
         {}},
        {"StainedPlane",
         [] { return make_shared<anno::StainedPlane>(sampleStainedVol(), 4); },
         BASE_KEYS + Keys{"stain_color", "z"},
         readerOf<anno::StainedPlane>(),
         {}},
        {"Fluo",
         [] { return make_shared<FluoAnnotations>(sampleFluoParameters(), sampleBase()); },
         BASE_KEYS + Keys{"fluo_parameters"},
         readerOf<FluoAnnotations>(),
         {}},
        {"DevelStack",
         [] { return make_shared<DevelStackAnnotations>(sampleDevelStack()); },
         BASE_KEYS + Keys{"image_type", "extra_data"},
         nullptr,
         {}},
        {"Devel",
         [] { return make_shared<DevelAnnotations>(sampleDevelStack(), 3); },
         BASE_KEYS + Keys{"image_type", "extra_data", "index"},
         nullptr,
         {}},
    };
}

} // namespace zv::test
