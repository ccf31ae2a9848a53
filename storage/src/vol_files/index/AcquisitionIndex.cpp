/*
 * Builds the index record of an acquisition, a property group whose children hold its settings,
 * dates, files, frames and computed values. Fresh arguments pass through newValues and a stored
 * group through storedValues; both fill a Values struct, whose children() makes the child list
 * handed to the base class. The accessors find those children again by key and return references,
 * so callers edit the record in place.
 */
#include "storage/vol_files/index/AcquisitionIndex.h"

#include "utils/PropertyChild.h"

#include "storage/LogAndThrow.h"

#include <definitions/acquisition/GridScan.h>
#include <foundation/DateTime.h>
#include <foundation/VersionNumber.h>
#include <properties/ChildAccess.h>
#include <zvtools/Exception.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <limits>

namespace zv::storage {

namespace {

using StringProperty = SimpleProperty<std::string>;
using DateProperty = AcquisitionIndex::DateProperty;

// These names are used for writing in Values::children(), for reading in storedValues and for
// lookup in the accessors. Changing one makes indexes stored under the old name unreadable for
// that child, or lets its default take over where there is one.
const std::string ACQUISITION_INDEX_KEY = "acquisition_index";
const std::string ID_KEY = "id";
const std::string ACQUISITION_DATE_KEY = "acquisition_date";
const std::string CREATION_DATE_KEY = "creation_date";
const std::string SARNIK_VERSION_KEY = "sarnik_version";
const std::string GRIDSCAN_INDEX_KEY = "gridscan_index";

Location defaultLocation()
{
    // Used when a stored index has no location child. Row and column both get the largest int,
    // which keeps the placeholder apart from ordinary well addresses such as 0, 0.
    constexpr int noWell = std::numeric_limits<int>::max();
    return Location(WellAddress(noWell, noWell, ""), Position(), 0, "location", "Location");
}

std::string newId()
{
    // random_generator draws from the operating system's cryptographic source and sets the
    // version-4 and variant bits; its text form is lowercase 8-4-4-4-12.
    boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
}

} // namespace

// Plain carrier between the two sources of data and the child list. newValues and storedValues
// fill it by position, so the order of the fields is part of the contract: a new field has to be
// added at the same place in both return lists.
struct AcquisitionIndex::Values
{
    MicroscopeDescription microscope;
    AcquisitionSettings acquisitionSettings;
    ReconstructionData reconstructionData;
    ReconstructionSettings reconstructionSettings;
    RegularizationSettings regularizationSettings;
    MipSettings mipSettings;
    HardwareAutofocusSettings hwafSettings;
    AcquisitionComputables computables;
    std::string id;
    // The two dates share a type and stand side by side, so swapping them in a return list would
    // compile without complaint.
    boost::local_time::local_date_time acquisitionDate;
    boost::local_time::local_date_time creationDate;
    std::string version;
    AcquiredFileList files;
    FramesContentMap frames;
    Location location;
    // -1 means that no index was stored; children() sets it as the lower bound so that this value
    // stays within the range.
    int gridscanIndex;

    GroupProperty::Children children() const
    {
        const int maxGridscan = static_cast<int>(acquisition::GridScan::MAX_GRIDSCAN_POSITION_COUNT);
        // Each field becomes a new child object, so the record does not share them with the Values
        // it came from. Children whose type has no key of its own, such as the id and the dates,
        // are named here, and the accessors depend on exactly these names. Copying the computables
        // keeps their source pointer, so the record can still compute missing values.
        return {std::make_shared<MicroscopeDescription>(microscope),
                std::make_shared<AcquisitionSettings>(acquisitionSettings),
                std::make_shared<ReconstructionData>(reconstructionData),
                std::make_shared<ReconstructionSettings>(reconstructionSettings),
                std::make_shared<RegularizationSettings>(regularizationSettings),
                std::make_shared<MipSettings>(mipSettings),
                std::make_shared<HardwareAutofocusSettings>(hwafSettings),
                std::make_shared<AcquisitionComputables>(computables),
                std::make_shared<StringProperty>(id, ID_KEY, ""),
                std::make_shared<DateProperty>(acquisitionDate, ACQUISITION_DATE_KEY, ""),
                std::make_shared<DateProperty>(creationDate, CREATION_DATE_KEY, ""),
                std::make_shared<AcquiredFileList>(files),
                std::make_shared<FramesContentMap>(frames),
                std::make_shared<StringProperty>(version, SARNIK_VERSION_KEY, ""),
                std::make_shared<Location>(location),
                std::make_shared<NumericProperty<int>>(gridscanIndex, GRIDSCAN_INDEX_KEY, "", -1, maxGridscan)};
    }
};

AcquisitionIndex::Values AcquisitionIndex::newValues(const MicroscopeDescription& microscope,
                                                     const AcquisitionSettings& acquisitionSettings,
                                                     const AlgorithmSettings& algorithmSettings,
                                                     const HardwareAutofocusSettings& hwafSettings,
                                                     const AcquisitionComputables& computables,
                                                     const Location& location, int gridscanIndex)
{
    // The clock is read twice, so the two dates of a new index may differ slightly. markAsStarted
    // later overwrites the acquisition date and leaves the creation date alone.
    const auto creationDate = currentDateTime();
    const auto acquisitionDate = currentDateTime();
    // The algorithm settings are split into their four parts, which become separate children; the
    // group itself is not stored. Files and frames start empty, and the id is drawn anew on each
    // call.
    return {microscope,
            acquisitionSettings,
            algorithmSettings.reconstructionData,
            algorithmSettings.reconstructionSettings,
            algorithmSettings.regularizationSettings,
            algorithmSettings.mipSettings,
            hwafSettings,
            computables,
            newId(),
            acquisitionDate,
            creationDate,
            VersionNumber::currentVersion.str(false),
            AcquiredFileList(),
            FramesContentMap(),
            location,
            gridscanIndex};
}

AcquisitionIndex::Values AcquisitionIndex::storedValues(const GroupProperty& group, const ComputablesSource* archive)
{
    // The read order decides which key a damaged index names first.
    const int gridscanIndex = childOrDefault<NumericProperty<int>>(group, GRIDSCAN_INDEX_KEY, -1).value();
    // Keys read with childOrDefault may be absent from a stored index: the grid scan index,
    // location, creation date, autofocus and MIP settings. The others have no fallback here.
    const auto location = childOrDefault<Location>(group, Location::prop_key(), defaultLocation());
    const auto frames = readChild<FramesContentMap>(group, FramesContentMap::prop_key());
    const auto files = readChild<AcquiredFileList>(group, AcquiredFileList::prop_key());
    const std::string version = childAs<StringProperty>(group, SARNIK_VERSION_KEY).value();
    const auto acquisitionDate = childAs<DateProperty>(group, ACQUISITION_DATE_KEY).value();
    // Has to come after the acquisition date, which serves as the fallback: an index without a
    // creation date reports the same moment for both.
    const auto creationDate = childOrDefault<DateProperty>(group, CREATION_DATE_KEY, acquisitionDate).value();
    const std::string id = childAs<StringProperty>(group, ID_KEY).value();
    // The stored child is a plain group, and the constructor gives its lists and sizes their
    // classes back. The archive is passed along so that values absent from the stored cache can be
    // computed; with a null archive just the stored ones are available. A child that is no group
    // makes the cast throw std::bad_cast.
    const AcquisitionComputables computables(
        dynamic_cast<const GroupProperty&>(*group.at(AcquisitionComputables::prop_key())), archive);
    const auto hwaf = childOrDefault<HardwareAutofocusSettings>(group, HardwareAutofocusSettings::prop_key(),
                                                                HardwareAutofocusSettings());
    const auto mip = childOrDefault<MipSettings>(group, MipSettings::prop_key(), MipSettings());
    const auto regularization = readChild<RegularizationSettings>(group, RegularizationSettings::prop_key());
    const auto reconstruction = readChild<ReconstructionSettings>(group, ReconstructionSettings::prop_key());
    const auto reconstructionData = readChild<ReconstructionData>(group, ReconstructionData::prop_key());
    const auto acquisitionSettings = readChild<AcquisitionSettings>(group, AcquisitionSettings::prop_key());
    const auto microscope = readChild<MicroscopeDescription>(group, MicroscopeDescription::prop_key());
    return {microscope,
            acquisitionSettings,
            reconstructionData,
            reconstruction,
            regularization,
            mip,
            hwaf,
            computables,
            id,
            acquisitionDate,
            creationDate,
            version,
            files,
            frames,
            location,
            gridscanIndex};
}

// Both ways of building an index end here, so a loaded record has the same set of children as a
// new one. Children of a stored group that storedValues does not read are dropped.
AcquisitionIndex::AcquisitionIndex(const Values& values) : GroupProperty(values.children(), ACQUISITION_INDEX_KEY, "")
{
}

AcquisitionIndex::AcquisitionIndex(const MicroscopeDescription& microscope,
                                   const AcquisitionSettings& acquisitionSettings,
                                   const AlgorithmSettings& algorithmSettings,
                                   const HardwareAutofocusSettings& hwafSettings,
                                   const AcquisitionComputables& computables, const Location& location,
                                   int gridscanIndex)
    : AcquisitionIndex(newValues(microscope, acquisitionSettings, algorithmSettings, hwafSettings, computables,
                                 location, gridscanIndex))
{
}

// The record is rebuilt under its own key, whatever name the passed group has. The archive is not
// owned and has to outlive the index, because the computables keep a pointer to it.
AcquisitionIndex::AcquisitionIndex(const GroupProperty& group, const ComputablesSource* archive)
    : AcquisitionIndex(storedValues(group, archive))
{
}

// Always throws, so an index without children, on which the accessors would find nothing, never
// comes into being.
AcquisitionIndex::AcquisitionIndex() : GroupProperty({}, ACQUISITION_INDEX_KEY, "")
{
    logAndThrow<LogicError>(ZV_HERE,
                            "Can't construct an invalid AcquisitionIndex. This is here for compilation purposes.");
}

AcquisitionIndex::AcquisitionIndex(const AcquisitionIndex& other) = default;

AcquisitionIndex& AcquisitionIndex::operator=(const AcquisitionIndex& other) = default;

AcquisitionIndex::~AcquisitionIndex() = default;

const std::string& AcquisitionIndex::prop_key()
{
    return ACQUISITION_INDEX_KEY;
}

// Defines the mutable and the const accessor of one child together, so that the pair cannot drift
// apart in key or type. A type containing a bare comma would be split into two macro arguments and
// needs an alias first.
#define ZV_INDEX_CHILD(Type, accessor, key)                                                                            \
    Type& AcquisitionIndex::accessor()                                                                                 \
    {                                                                                                                  \
        return childOf<Type>(*this, key);                                                                              \
    }                                                                                                                  \
    const Type& AcquisitionIndex::accessor() const                                                                     \
    {                                                                                                                  \
        return childOf<Type>(*this, key);                                                                              \
    }

// Types that occur once are found by their own prop_key(). Strings, dates and the int need an
// explicit key, since the type alone would not tell id from sarnikVersion or one date from the
// other.
ZV_INDEX_CHILD(MicroscopeDescription, microscopeDescription, MicroscopeDescription::prop_key())
ZV_INDEX_CHILD(AcquisitionSettings, acquisitionSettings, AcquisitionSettings::prop_key())
ZV_INDEX_CHILD(ReconstructionData, reconstructionData, ReconstructionData::prop_key())
ZV_INDEX_CHILD(ReconstructionSettings, reconstructionSettings, ReconstructionSettings::prop_key())
ZV_INDEX_CHILD(RegularizationSettings, regularizationSettings, RegularizationSettings::prop_key())
ZV_INDEX_CHILD(MipSettings, mipSettings, MipSettings::prop_key())
ZV_INDEX_CHILD(HardwareAutofocusSettings, hwafSettings, HardwareAutofocusSettings::prop_key())
ZV_INDEX_CHILD(AcquisitionComputables, computables, AcquisitionComputables::prop_key())
ZV_INDEX_CHILD(StringProperty, id, ID_KEY)
ZV_INDEX_CHILD(DateProperty, acquisitionDate, ACQUISITION_DATE_KEY)
ZV_INDEX_CHILD(DateProperty, creationDate, CREATION_DATE_KEY)
ZV_INDEX_CHILD(AcquiredFileList, files, AcquiredFileList::prop_key())
ZV_INDEX_CHILD(FramesContentMap, frames, FramesContentMap::prop_key())
ZV_INDEX_CHILD(StringProperty, sarnikVersion, SARNIK_VERSION_KEY)
ZV_INDEX_CHILD(Location, location, Location::prop_key())
ZV_INDEX_CHILD(NumericProperty<int>, gridscanIndex, GRIDSCAN_INDEX_KEY)

#undef ZV_INDEX_CHILD

void AcquisitionIndex::markAsStarted()
{
    // Moves the acquisition date from the time the index was built to the time of this call. A
    // second call moves it again.
    acquisitionDate().setValue(currentDateTime());
}

std::shared_ptr<Property> AcquisitionIndex::clone() const
{
    // Copies as the full class, so code that clones through a Property pointer gets an index with
    // its accessors, not a bare group.
    return std::make_shared<AcquisitionIndex>(*this);
}

} // namespace zv::storage
