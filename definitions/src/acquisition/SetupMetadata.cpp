#include "definitions/acquisition/SetupMetadata.h"

#include "RecordUtils.h"
#include "definitions/LogAndThrow.h"

#include <foundation/DateTime.h>
#include <properties/ChildAccess.h>
#include <zvtools/Exception.h>

namespace zv {

namespace {

using definitions::logAndThrow;
using DateTime = SetupMetadata::DateTime;

const std::string SETUP_METADATA_KEY = "setup_metadata";
const std::string EXTRACT_OPTIONS_KEY = "extract_options";
const std::string ENABLED_KEY = "enabled";
const std::string CREATION_DATE_KEY = "creation_date";
const std::string WELL_VOLUME_KEY = "well_volume";
const std::string GRIDSCAN_OVERLAP_KEY = "gridscan_overlap";
const std::string USER_NOTES_KEY = "user_notes";
constexpr double STORED_GRIDSCAN_OVERLAP = 0.125;

GroupProperty::Children makeChildren(const AcquisitionSettings& settings, double wellVolume, double gridscanOverlap,
                                     const std::string& notes, const DateTime& creationDate,
                                     const SetupMetadata::AutoExtractOptions& options)
{
    return {settings.clone(),
            std::make_shared<NumericProperty<DateTime>>(creationDate, CREATION_DATE_KEY, std::string()),
            std::make_shared<NumericProperty<double>>(wellVolume, WELL_VOLUME_KEY, std::string()),
            std::make_shared<NumericProperty<double>>(gridscanOverlap, GRIDSCAN_OVERLAP_KEY, std::string()),
            std::make_shared<SimpleProperty<std::string>>(notes, USER_NOTES_KEY, std::string()),
            options.clone()};
}

GroupProperty::Children childrenFromGroup(const GroupProperty& group)
{
    // A set-up stored before automatic extraction existed is not extracted automatically.
    const auto options = childOrDefault<SetupMetadata::AutoExtractOptions>(group, EXTRACT_OPTIONS_KEY,
                                                                           SetupMetadata::AutoExtractOptions(false));
    const DateTime now = currentDateTime();
    const DateTime created = childOrDefault<NumericProperty<DateTime>>(group, CREATION_DATE_KEY, now).value();
    const std::string notes = childOrDefault<SimpleProperty<std::string>>(group, USER_NOTES_KEY, std::string()).value();
    const double overlap =
        childOrDefault<NumericProperty<double>>(group, GRIDSCAN_OVERLAP_KEY, STORED_GRIDSCAN_OVERLAP).value();
    const double volume = childOrDefault<NumericProperty<double>>(group, WELL_VOLUME_KEY, 0.0).value();
    const AcquisitionSettings settings = readChild<AcquisitionSettings>(group, AcquisitionSettings::prop_key());
    return makeChildren(settings, volume, overlap, notes, created, options);
}

} // namespace

// ---- AutoExtractOptions -------------------------------------------------------------------

SetupMetadata::AutoExtractOptions::AutoExtractOptions(bool enabled)
    : GroupProperty({std::make_shared<SimpleProperty<bool>>(enabled, ENABLED_KEY, std::string())}, EXTRACT_OPTIONS_KEY,
                    std::string())
{
}

SetupMetadata::AutoExtractOptions::AutoExtractOptions(const GroupProperty& group)
    : AutoExtractOptions(childAs<SimpleProperty<bool>>(group, ENABLED_KEY).value())
{
}

SetupMetadata::AutoExtractOptions::AutoExtractOptions(const AutoExtractOptions& other) = default;

SetupMetadata::AutoExtractOptions& SetupMetadata::AutoExtractOptions::operator=(const AutoExtractOptions& other)
{
    if (this != &other)
        GroupProperty::setValue(definitions::detail::cloneChildren(other.value()));
    return *this;
}

SetupMetadata::AutoExtractOptions::~AutoExtractOptions() = default;

const std::string& SetupMetadata::AutoExtractOptions::prop_key()
{
    return EXTRACT_OPTIONS_KEY;
}

SimpleProperty<bool>& SetupMetadata::AutoExtractOptions::enabled()
{
    return dynamic_cast<SimpleProperty<bool>&>(*at(ENABLED_KEY));
}

const SimpleProperty<bool>& SetupMetadata::AutoExtractOptions::enabled() const
{
    return dynamic_cast<const SimpleProperty<bool>&>(*at(ENABLED_KEY));
}

std::shared_ptr<Property> SetupMetadata::AutoExtractOptions::clone() const
{
    return std::make_shared<AutoExtractOptions>(*this);
}

// ---- SetupMetadata ------------------------------------------------------------------------

SetupMetadata::SetupMetadata(const AcquisitionSettings& settings, const std::string& displayName)
    : SetupMetadata(settings, 0.0, 0.0, std::string(), currentDateTime(), AutoExtractOptions(true), displayName)
{
}

SetupMetadata::SetupMetadata(const AcquisitionSettings& settings, double wellVolume, double gridscanOverlap,
                             const std::string& notes, const DateTime& creationDate, const AutoExtractOptions& options,
                             const std::string& displayName)
    : GroupProperty(makeChildren(settings, wellVolume, gridscanOverlap, notes, creationDate, options),
                    SETUP_METADATA_KEY, displayName)
{
    setDisplayName(displayName);
}

SetupMetadata::SetupMetadata(const GroupProperty& group)
    : GroupProperty(childrenFromGroup(group), SETUP_METADATA_KEY, group.displayName())
{
    setDisplayName(group.displayName());
}

SetupMetadata::SetupMetadata() : GroupProperty(Children(), SETUP_METADATA_KEY, std::string())
{
    const std::string message = "Cannot generate default instance. This is here for compilation purposes.";
    logAndThrow<LogicError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
}

SetupMetadata::SetupMetadata(const SetupMetadata& other) = default;

SetupMetadata::SetupMetadata(SetupMetadata&& other) : GroupProperty(other) {}

SetupMetadata::~SetupMetadata() = default;

const std::string& SetupMetadata::prop_key()
{
    return SETUP_METADATA_KEY;
}

#define ZV_SETUP_ACCESSOR(Type, name, key)                                                                             \
    Type& SetupMetadata::name()                                                                                        \
    {                                                                                                                  \
        return dynamic_cast<Type&>(*at(key));                                                                          \
    }                                                                                                                  \
    const Type& SetupMetadata::name() const                                                                            \
    {                                                                                                                  \
        return dynamic_cast<const Type&>(*at(key));                                                                    \
    }

ZV_SETUP_ACCESSOR(AcquisitionSettings, acquisitionSettings, AcquisitionSettings::prop_key())
ZV_SETUP_ACCESSOR(NumericProperty<DateTime>, creationDate, CREATION_DATE_KEY)
ZV_SETUP_ACCESSOR(NumericProperty<double>, wellVolume, WELL_VOLUME_KEY)
ZV_SETUP_ACCESSOR(NumericProperty<double>, gridscanOverlap, GRIDSCAN_OVERLAP_KEY)
ZV_SETUP_ACCESSOR(SimpleProperty<std::string>, userNotes, USER_NOTES_KEY)
ZV_SETUP_ACCESSOR(SetupMetadata::AutoExtractOptions, autoextractOptions, EXTRACT_OPTIONS_KEY)

#undef ZV_SETUP_ACCESSOR

std::shared_ptr<Property> SetupMetadata::clone() const
{
    return std::make_shared<SetupMetadata>(*this);
}

} // namespace zv
