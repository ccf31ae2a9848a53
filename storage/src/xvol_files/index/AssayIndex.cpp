/*
 * Builds and reads the group stored under "assay_index", which describes an acquisition through
 * thirteen child properties. The constructors that receive data all gather it in a Values bundle,
 * and its children() makes the child list for the GroupProperty base. Loading goes through
 * storedValues first, so a loaded index ends up with the same set of children as a new one, with
 * defaults where optional entries were absent. The accessors hold no data of their own: they find
 * a child by key at each call, so keys and types must agree between children(), storedValues and
 * the accessor list.
 */
#include "storage/xvol_files/index/AssayIndex.h"

#include "utils/PropertyChild.h"

#include "storage/LogAndThrow.h"

#include <foundation/DateTime.h>
#include <foundation/VersionNumber.h>
#include <properties/ChildAccess.h>
#include <zvtools/Exception.h>

namespace zv::storage {

namespace {

using StringProperty = SimpleProperty<std::string>;
using BoolProperty = SimpleProperty<bool>;
using DoubleProperty = NumericProperty<double>;
using DateProperty = AssayIndex::DateProperty;
using acquisition::PauseInformationList;

// These strings are the entry names used for both writing and reading. After a renamed
// "acquisition_size" an index stored under the old name would read as size 0.0 without complaint,
// whereas "sarnik_version" has no default to fall back on.
const std::string ASSAY_INDEX_KEY = "assay_index";
const std::string ACQUISITION_DATE_KEY = "acquisition_date";
const std::string SARNIK_VERSION_KEY = "sarnik_version";
const std::string ACQUISITION_SIZE_KEY = "acquisition_size";
const std::string ALL_DATA_RECONSTRUCTED_KEY = "all_data_reconstructed";

} // namespace

// Carries the child values between the constructors and children(). It is filled by position with
// braces in two places, storedValues and the long constructor, so a member that is added or moved
// must be changed there too.
struct AssayIndex::Values
{
    MicroscopeDescription microscope;
    SetupMetadata setup;
    ReconstructionData reconstructionData;
    ReconstructionSettings reconstructionSettings;
    RegularizationSettings regularizationSettings;
    MipSettings mipSettings;
    HardwareAutofocusSettings hwafSettings;
    VolMetaDataList vols;
    PauseInformationList pauses;
    boost::local_time::local_date_time acquisitionDate;
    std::string version;
    double acquisitionSize;
    bool allDataReconstructed;

    // Puts a copy of each value in its own shared pointer, so the new group does not share child
    // objects with this bundle. The types given here are the ones the accessors ask for under the
    // same keys.
    GroupProperty::Children children() const
    {
        return {std::make_shared<MicroscopeDescription>(microscope),
                std::make_shared<SetupMetadata>(setup),
                std::make_shared<ReconstructionData>(reconstructionData),
                std::make_shared<ReconstructionSettings>(reconstructionSettings),
                std::make_shared<RegularizationSettings>(regularizationSettings),
                std::make_shared<MipSettings>(mipSettings),
                std::make_shared<HardwareAutofocusSettings>(hwafSettings),
                std::make_shared<VolMetaDataList>(vols),
                std::make_shared<PauseInformationList>(pauses),
                std::make_shared<DateProperty>(acquisitionDate, ACQUISITION_DATE_KEY, ""),
                std::make_shared<StringProperty>(version, SARNIK_VERSION_KEY, ""),
                std::make_shared<DoubleProperty>(acquisitionSize, ACQUISITION_SIZE_KEY, ""),
                std::make_shared<BoolProperty>(allDataReconstructed, ALL_DATA_RECONSTRUCTED_KEY, "")};
    }
};

// Runs before the new object's base exists and therefore works from the argument alone. Entries
// read with childOrDefault may be absent; the others are required. For example, if an index lacks
// both "acquisition_size" and "sarnik_version", the size becomes 0.0 and the version is the entry
// that gets reported.
AssayIndex::Values AssayIndex::storedValues(const GroupProperty& group)
{
    // The read order decides which key a damaged index names first.
    const bool allDataReconstructed = childOrDefault<BoolProperty>(group, ALL_DATA_RECONSTRUCTED_KEY, false).value();
    // The default equals the size that a newly created index starts with.
    const double size = childOrDefault<DoubleProperty>(group, ACQUISITION_SIZE_KEY, 0.0).value();
    const std::string version = childAs<StringProperty>(group, SARNIK_VERSION_KEY).value();
    const auto date = childAs<DateProperty>(group, ACQUISITION_DATE_KEY).value();
    // An index without a pause list is read as an acquisition with no pauses.
    const auto pauses =
        childOrDefault<PauseInformationList>(group, PauseInformationList::prop_key(), PauseInformationList());
    const auto vols = readChild<VolMetaDataList>(group, VolMetaDataList::prop_key());
    const auto hwaf = childOrDefault<HardwareAutofocusSettings>(group, HardwareAutofocusSettings::prop_key(),
                                                                HardwareAutofocusSettings());
    const auto mip = childOrDefault<MipSettings>(group, MipSettings::prop_key(), MipSettings());
    const auto regularization = readChild<RegularizationSettings>(group, RegularizationSettings::prop_key());
    const auto reconstruction = readChild<ReconstructionSettings>(group, ReconstructionSettings::prop_key());
    const auto reconstructionData = readChild<ReconstructionData>(group, ReconstructionData::prop_key());
    const auto setup = readChild<SetupMetadata>(group, SetupMetadata::prop_key());
    const auto microscope = readChild<MicroscopeDescription>(group, MicroscopeDescription::prop_key());
    // Values lists its members in exactly the reverse of the read order above. Braces evaluate
    // from left to right, so moving the reads into this list would reverse which damaged key is
    // named first; the named locals keep the two orders apart.
    return {microscope, setup, reconstructionData,  reconstruction, regularization, mip, hwaf, vols, pauses, date,
            version,    size,  allDataReconstructed};
}

// The common end of the constructors that take data. The key is set here, so an index built from a
// group gets "assay_index" whatever key that group had.
AssayIndex::AssayIndex(const Values& values) : GroupProperty(values.children(), ASSAY_INDEX_KEY, "") {}

// Splits the algorithm settings into their four parts, because the index stores them as separate
// children, and passes everything else on unchanged.
AssayIndex::AssayIndex(const MicroscopeDescription& microscope, const SetupMetadata& setup,
                       const AlgorithmSettings& algorithmSettings, const HardwareAutofocusSettings& hwafSettings,
                       const VolMetaDataList& vols, const PauseInformationList& pauses, bool allDataReconstructed)
    : AssayIndex(microscope, setup, algorithmSettings.reconstructionData, algorithmSettings.reconstructionSettings,
                 algorithmSettings.regularizationSettings, algorithmSettings.mipSettings, hwafSettings, vols, pauses,
                 allDataReconstructed)
{
}

// Describes an acquisition that starts now: the date is the current time, the version is that of
// the running program and the size is 0.0 until it is set through acquisitionSize(). Rebuilding a
// stored index this way would lose its original date, version and size; the constructor from a
// group keeps them.
AssayIndex::AssayIndex(const MicroscopeDescription& microscope, const SetupMetadata& setup,
                       const ReconstructionData& reconstructionData,
                       const ReconstructionSettings& reconstructionSettings,
                       const RegularizationSettings& regularizationSettings, const MipSettings& mipSettings,
                       const HardwareAutofocusSettings& hwafSettings, const VolMetaDataList& vols,
                       const PauseInformationList& pauses, bool allDataReconstructed)
    : AssayIndex(Values{microscope, setup, reconstructionData, reconstructionSettings, regularizationSettings,
                        mipSettings, hwafSettings, vols, pauses, currentDateTime(),
                        VersionNumber::currentVersion.str(false), 0.0, allDataReconstructed})
{
}

// The stored values are read completely before the first child is made, so a failing read throws
// before any part of the index is built.
AssayIndex::AssayIndex(const GroupProperty& group) : AssayIndex(storedValues(group)) {}

// Throws on each call, so code that needs a default constructor compiles but cannot obtain an
// index without children, on which the accessors would find nothing.
AssayIndex::AssayIndex() : GroupProperty({}, ASSAY_INDEX_KEY, "")
{
    logAndThrow<LogicError>(ZV_HERE, "Can't construct an invalid AssayIndex. This is here for compilation purposes.");
}

AssayIndex::AssayIndex(const AssayIndex& other) = default;

AssayIndex& AssayIndex::operator=(const AssayIndex& other) = default;

AssayIndex::~AssayIndex() = default;

// The reference stays valid while the program runs. Static initialisers in other source files must
// not rely on it, since they may run before the key string is constructed.
const std::string& AssayIndex::prop_key()
{
    return ASSAY_INDEX_KEY;
}

// Defines a read accessor. Type must be the class that children() stores under key, because the
// lookup is made by both.
#define ZV_ASSAY_CONST_CHILD(Type, accessor, key)                                                                      \
    const Type& AssayIndex::accessor() const                                                                           \
    {                                                                                                                  \
        return childOf<Type>(*this, key);                                                                              \
    }

// Adds the overload for a non-const index, which returns a reference to the child itself, so a
// change made through it changes the index.
#define ZV_ASSAY_CHILD(Type, accessor, key)                                                                            \
    Type& AssayIndex::accessor()                                                                                       \
    {                                                                                                                  \
        return childOf<Type>(*this, key);                                                                              \
    }                                                                                                                  \
    ZV_ASSAY_CONST_CHILD(Type, accessor, key)

// The MIP and hardware autofocus settings get just the const accessor here; the other eleven
// children can also be changed in place.
ZV_ASSAY_CHILD(MicroscopeDescription, microscopeDescription, MicroscopeDescription::prop_key())
ZV_ASSAY_CHILD(SetupMetadata, setupMetadata, SetupMetadata::prop_key())
ZV_ASSAY_CHILD(ReconstructionData, reconstructionData, ReconstructionData::prop_key())
ZV_ASSAY_CHILD(ReconstructionSettings, reconstructionSettings, ReconstructionSettings::prop_key())
ZV_ASSAY_CHILD(RegularizationSettings, regularizationSettings, RegularizationSettings::prop_key())
ZV_ASSAY_CONST_CHILD(MipSettings, mipSettings, MipSettings::prop_key())
ZV_ASSAY_CONST_CHILD(HardwareAutofocusSettings, hwafSettings, HardwareAutofocusSettings::prop_key())
ZV_ASSAY_CHILD(VolMetaDataList, volMetaData, VolMetaDataList::prop_key())
ZV_ASSAY_CHILD(PauseInformationList, pauses, PauseInformationList::prop_key())
ZV_ASSAY_CHILD(DateProperty, acquisitionDate, ACQUISITION_DATE_KEY)
ZV_ASSAY_CHILD(StringProperty, sarnikVersion, SARNIK_VERSION_KEY)
ZV_ASSAY_CHILD(DoubleProperty, acquisitionSize, ACQUISITION_SIZE_KEY)
ZV_ASSAY_CHILD(BoolProperty, allDataReconstructed, ALL_DATA_RECONSTRUCTED_KEY)

#undef ZV_ASSAY_CHILD
#undef ZV_ASSAY_CONST_CHILD

std::shared_ptr<Property> AssayIndex::clone() const
{
    // Uses the copy constructor, so the clone keeps the type AssayIndex and the stored date,
    // version and size instead of being stamped anew.
    return std::make_shared<AssayIndex>(*this);
}

} // namespace zv::storage
