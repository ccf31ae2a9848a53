/*
 * Holds the settings of one fluorescence channel as a group of keyed child properties, and a list
 * type that gathers several such groups. A new object gets its children from makeChildren, and the
 * accessors later fetch them by the same keys. A stored group takes a longer path: its children
 * are read into plain values, the channel text is checked, and the ordinary constructor builds
 * fresh children from the result. Keys, child types and units must therefore agree between
 * building, reading and access.
 */
#include "definitions/fluo/FluoParameters.h"

#include "RecordUtils.h"
#include "definitions/LogAndThrow.h"

#include <logging/Logger.h>
#include <properties/ChildAccess.h>
#include <zvtools/Exception.h>

namespace zv {

namespace {

using Seconds = FluoParameters::Seconds;

const std::string FLUO_PARAMETERS_KEY = "fluo_parameters";
const std::string FLUO_PARAMETER_LIST_KEY = "fluo_parameter_list";
const std::string CHANNEL_KEY = "channel";
const std::string EXPOSURE_KEY = "exposure";
const std::string FIRE_EACH_KEY = "fire_each";
const std::string GAIN_KEY = "gain";
const std::string INTENSITY_KEY = "intensity";
const std::string FOCUS_RI_DZ_KEY = "focus_ri_dz";

// A stored distance counts metres while the constructor takes micrometres, so 0.0000025 read from
// a record becomes 2.5.
constexpr double MICROMETRES_PER_METRE = 1000000.0;

// The concrete property type chosen for each key is a contract: the accessors cast to exactly that
// type and readStored asks for it again, so a change here has to be made in all three places.
GroupProperty::Children makeChildren(const FluoChannel& channel, int fireEach, Seconds exposure, int gain,
                                     int intensity, DistanceMicrometres focusRIdZ)
{
    // The channel is kept as its stored text, which is empty for INVALID. Exposure is declared
    // with limits of 0.001 to 10 seconds, gain and intensity with 0 to 100, and fire each with a
    // lower limit of 0.
    return {
        std::make_shared<SimpleProperty<std::string>>(fluoChannelToString(channel), CHANNEL_KEY, std::string()),
        std::make_shared<NumericProperty<Seconds>>(exposure, EXPOSURE_KEY, "Exposure", Seconds(0.001), Seconds(10.0),
                                                   "ms"),
        std::make_shared<NumericProperty<int>>(fireEach, FIRE_EACH_KEY, "Fire each", 0,
                                               NumericProperty<int>::MAXIMUM_POSSIBLE_VALUE),
        std::make_shared<NumericProperty<int>>(gain, GAIN_KEY, "Gain", 0, 100),
        std::make_shared<NumericProperty<int>>(intensity, INTENSITY_KEY, "Intensity", 0, 100),
        std::make_shared<NumericProperty<Distance>>(Distance(focusRIdZ), FOCUS_RI_DZ_KEY, std::string()),
    };
}

// An empty name falls back to the stored channel text, not to the channel's display name: GFP
// without a name gives "GFP", not "FITC".
std::string groupDisplayName(const FluoChannel& channel, const std::string& displayName)
{
    return displayName.empty() ? fluoChannelToString(channel) : displayName;
}

// Carries the values out of the try block in readStored, so that the FluoParameters itself is
// constructed only after every read has succeeded.
struct StoredValues
{
    FluoChannel channel;
    int fireEach;
    Seconds exposure;
    int gain;
    int intensity;
    DistanceMicrometres focusRIdZ;
};

// Fire each and the focus offset have fallbacks, 1 and 0, so a record without them can still be
// read; the other four values have none.
StoredValues readStored(const GroupProperty& group)
{
    try {
        const double focusMetres =
            childOrDefault<NumericProperty<Distance>>(group, FOCUS_RI_DZ_KEY, Distance(0.0)).value().count();
        const int intensity = childAs<NumericProperty<int>>(group, INTENSITY_KEY).value();
        const int gain = childAs<NumericProperty<int>>(group, GAIN_KEY).value();
        const Seconds exposure = childAs<NumericProperty<Seconds>>(group, EXPOSURE_KEY).value();
        const int fireEach = childOrDefault<NumericProperty<int>>(group, FIRE_EACH_KEY, 1).value();
        // Text outside the channel table raises LogicError here and leaves as ValidationError.
        // Empty text raises nothing and yields INVALID.
        const FluoChannel channel = fluoChannelFromString(childAs<SimpleProperty<std::string>>(group, CHANNEL_KEY));
        return {channel, fireEach, exposure, gain, intensity, DistanceMicrometres(focusMetres * MICROMETRES_PER_METRE)};
    } catch (const LogicError& e) {
        // A record that cannot be read is a validation failure for the archive reader.
        throw ValidationError(e.what());
    }
}

// The record's display name is passed on, so a record with an empty one is named after its
// channel.
FluoParameters fromStored(const GroupProperty& group)
{
    const StoredValues v = readStored(group);
    return FluoParameters(v.channel, v.fireEach, v.exposure, v.gain, v.intensity, v.focusRIdZ, group.displayName());
}

} // namespace

FluoParameters::FluoParameters(const FluoChannel& channel, int fireEach, Seconds exposure, int gain, int intensity,
                               DistanceMicrometres focusRIdZ, const std::string& displayName)
    : GroupProperty(makeChildren(channel, fireEach, exposure, gain, intensity, focusRIdZ), FLUO_PARAMETERS_KEY,
                    groupDisplayName(channel, displayName))
{
}

// fromStored returns a FluoParameters, so the delegation picks the copy constructor and does not
// come back to this one.
FluoParameters::FluoParameters(const GroupProperty& group) : FluoParameters(fromStored(group)) {}

FluoParameters::FluoParameters(const FluoParameters& other) = default;

// The base is built without children, but the body throws, so no object without its children ever
// exists. Code that default-constructs elements, such as growing a std::vector with resize, ends
// up here at run time.
FluoParameters::FluoParameters() : GroupProperty(Children(), FLUO_PARAMETERS_KEY, std::string())
{
    const std::string message =
        "Don't construct a default FluoParameters: this constructor is there for Qt's MetaType system";
    definitions::logAndThrow<LogicError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
}

FluoParameters& FluoParameters::operator=(const FluoParameters& other)
{
    if (this != &other) {
        // The children are cloned so that the two objects do not share them; otherwise editing the
        // gain of one would change the other.
        GroupProperty::setValue(definitions::detail::cloneChildren(other.value()));
        setDisplayName(other.displayName());
    }
    return *this;
}

FluoParameters::~FluoParameters() = default;

// Refers to the file-level constant with which every FluoParameters is built, so callers can look
// up a group by it without repeating the text.
const std::string& FluoParameters::prop_key()
{
    return FLUO_PARAMETERS_KEY;
}

// Like the accessors below, this returns the child itself, so changes made through the reference
// change this object. The cast is to a reference and throws std::bad_cast if the child under the
// key has another type.
SimpleProperty<std::string>& FluoParameters::channel()
{
    return dynamic_cast<SimpleProperty<std::string>&>(*at(CHANNEL_KEY));
}
const SimpleProperty<std::string>& FluoParameters::channel() const
{
    return dynamic_cast<const SimpleProperty<std::string>&>(*at(CHANNEL_KEY));
}
NumericProperty<Seconds>& FluoParameters::exposure()
{
    return dynamic_cast<NumericProperty<Seconds>&>(*at(EXPOSURE_KEY));
}
const NumericProperty<Seconds>& FluoParameters::exposure() const
{
    return dynamic_cast<const NumericProperty<Seconds>&>(*at(EXPOSURE_KEY));
}
NumericProperty<int>& FluoParameters::fireEach()
{
    return dynamic_cast<NumericProperty<int>&>(*at(FIRE_EACH_KEY));
}
const NumericProperty<int>& FluoParameters::fireEach() const
{
    return dynamic_cast<const NumericProperty<int>&>(*at(FIRE_EACH_KEY));
}
NumericProperty<int>& FluoParameters::gain()
{
    return dynamic_cast<NumericProperty<int>&>(*at(GAIN_KEY));
}
const NumericProperty<int>& FluoParameters::gain() const
{
    return dynamic_cast<const NumericProperty<int>&>(*at(GAIN_KEY));
}
NumericProperty<int>& FluoParameters::intensity()
{
    return dynamic_cast<NumericProperty<int>&>(*at(INTENSITY_KEY));
}
const NumericProperty<int>& FluoParameters::intensity() const
{
    return dynamic_cast<const NumericProperty<int>&>(*at(INTENSITY_KEY));
}
NumericProperty<Distance>& FluoParameters::focusRIdZ()
{
    return dynamic_cast<NumericProperty<Distance>&>(*at(FOCUS_RI_DZ_KEY));
}
const NumericProperty<Distance>& FluoParameters::focusRIdZ() const
{
    return dynamic_cast<const NumericProperty<Distance>&>(*at(FOCUS_RI_DZ_KEY));
}

// Converted from the text on each call, so it follows edits made through channel(). Empty text
// gives INVALID, and text outside the channel table throws LogicError.
FluoChannel FluoParameters::fluoChannel() const
{
    return fluoChannelFromString(channel().value());
}

std::shared_ptr<Property> FluoParameters::clone() const
{
    return std::make_shared<FluoParameters>(*this);
}

// Delegates to the vector constructor, so an empty list gets the same key and display name as a
// filled one.
FluoParametersList::FluoParametersList() : FluoParametersList(std::vector<FluoParameters>()) {}

FluoParametersList::FluoParametersList(const std::vector<FluoParameters>& parameters)
    : ListProperty<FluoParameters>(parameters, FLUO_PARAMETER_LIST_KEY, std::string())
{
    // Leaves the list unnamed whatever the base constructor made of the empty name it was given.
    setDisplayName(std::string());
}

FluoParametersList::FluoParametersList(const FluoParameters& parameters)
    : FluoParametersList(std::vector<FluoParameters>{parameters})
{
}

FluoParametersList::FluoParametersList(const GroupProperty& group) : ListProperty<FluoParameters>(group) {}

FluoParametersList::FluoParametersList(const FluoParametersList& other) = default;

FluoParametersList& FluoParametersList::operator=(const FluoParametersList& other)
{
    ListProperty<FluoParameters>::operator=(other);
    return *this;
}

FluoParametersList::~FluoParametersList() = default;

const std::string& FluoParametersList::prop_key()
{
    return FLUO_PARAMETER_LIST_KEY;
}

std::shared_ptr<Property> FluoParametersList::clone() const
{
    return std::make_shared<FluoParametersList>(*this);
}

} // namespace zv
