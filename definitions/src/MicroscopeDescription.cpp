/*
 * Describes a microscope by model, serial, firmware version and electronics revision, kept as
 * children of a property group under a fixed key. Values given directly and values read from a
 * stored group pass through the same constructor, so both give the same children. The accessors
 * return references to the children, found by key. Default construction is refused with an
 * exception.
 */
#include "definitions/MicroscopeDescription.h"

#include "RecordUtils.h"
#include "definitions/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

namespace zv {

namespace {

const std::string MICROSCOPE_DESCRIPTION_KEY = "microscope_description";
const std::string MODEL_KEY = "model";
const std::string SERIAL_KEY = "serial";
const std::string FIRMWARE_VERSION_KEY = "firmware_version";
const std::string ELECTRONICS_REVISION_KEY = "electronics_revision";

using Text = SimpleProperty<std::string>;

// Three children are text and the revision is an int. fromStored and the accessors cast to exactly
// these types, so changing one here means changing it there too.
GroupProperty::Children makeChildren(const std::string& model, const std::string& serial,
                                     const std::string& firmwareVersion, int electronicsRevision)
{
    return {std::make_shared<Text>(model, MODEL_KEY, std::string()),
            std::make_shared<Text>(serial, SERIAL_KEY, std::string()),
            std::make_shared<Text>(firmwareVersion, FIRMWARE_VERSION_KEY, std::string()),
            std::make_shared<NumericProperty<int>>(electronicsRevision, ELECTRONICS_REVISION_KEY, std::string())};
}

// Reads the four values by key, whatever their order in the group. A child of an unexpected type
// throws std::bad_cast. The group's own name and display name are not carried over.
MicroscopeDescription fromStored(const GroupProperty& group)
{
    const int revision = dynamic_cast<const NumericProperty<int>&>(*group.at(ELECTRONICS_REVISION_KEY)).value();
    const std::string firmware = dynamic_cast<const Text&>(*group.at(FIRMWARE_VERSION_KEY)).value();
    const std::string serial = dynamic_cast<const Text&>(*group.at(SERIAL_KEY)).value();
    const std::string model = dynamic_cast<const Text&>(*group.at(MODEL_KEY)).value();
    return MicroscopeDescription(model, serial, firmware, revision);
}

} // namespace

MicroscopeDescription::MicroscopeDescription(const std::string& model, const std::string& serial,
                                             const std::string& firmwareVersion, int electronicsRevision)
    : GroupProperty(makeChildren(model, serial, firmwareVersion, electronicsRevision), MICROSCOPE_DESCRIPTION_KEY,
                    std::string())
{
}

// Delegates to the copy constructor with the temporary record that fromStored returns.
MicroscopeDescription::MicroscopeDescription(const GroupProperty& group) : MicroscopeDescription(fromStored(group)) {}

MicroscopeDescription::MicroscopeDescription(const MicroscopeDescription& other) = default;

// Compiles as an ordinary default constructor, but ends in a LogicError, so no caller ever gets an
// empty description. Without the exception, an object with no children would exist and its
// accessors would have nothing to return.
MicroscopeDescription::MicroscopeDescription() : GroupProperty(Children(), MICROSCOPE_DESCRIPTION_KEY, std::string())
{
    const std::string message =
        "Don't construct a default MicroscopeDescription: this constructor is there for Qt's MetaType system";
    definitions::logAndThrow<LogicError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
}

MicroscopeDescription& MicroscopeDescription::operator=(const MicroscopeDescription& other)
{
    // Assigning the other record's child pointers directly would make both descriptions share
    // their children, so deep copies are installed. Self-assignment changes nothing and is
    // skipped.
    if (this != &other)
        GroupProperty::setValue(definitions::detail::cloneChildren(other.value()));
    return *this;
}

MicroscopeDescription::~MicroscopeDescription() = default;

const std::string& MicroscopeDescription::prop_key()
{
    return MICROSCOPE_DESCRIPTION_KEY;
}

SimpleProperty<std::string>& MicroscopeDescription::model()
{
    // The non-const form gives write access to the stored child: setting a value through the
    // reference changes this description.
    return dynamic_cast<Text&>(*at(MODEL_KEY));
}
const SimpleProperty<std::string>& MicroscopeDescription::model() const
{
    return dynamic_cast<const Text&>(*at(MODEL_KEY));
}
SimpleProperty<std::string>& MicroscopeDescription::serial()
{
    return dynamic_cast<Text&>(*at(SERIAL_KEY));
}
const SimpleProperty<std::string>& MicroscopeDescription::serial() const
{
    return dynamic_cast<const Text&>(*at(SERIAL_KEY));
}
SimpleProperty<std::string>& MicroscopeDescription::firmwareVersion()
{
    return dynamic_cast<Text&>(*at(FIRMWARE_VERSION_KEY));
}
const SimpleProperty<std::string>& MicroscopeDescription::firmwareVersion() const
{
    return dynamic_cast<const Text&>(*at(FIRMWARE_VERSION_KEY));
}
NumericProperty<int>& MicroscopeDescription::electronicsRevision()
{
    return dynamic_cast<NumericProperty<int>&>(*at(ELECTRONICS_REVISION_KEY));
}
const NumericProperty<int>& MicroscopeDescription::electronicsRevision() const
{
    return dynamic_cast<const NumericProperty<int>&>(*at(ELECTRONICS_REVISION_KEY));
}

std::shared_ptr<Property> MicroscopeDescription::clone() const
{
    // The copy has the concrete type, so code that clones through a Property pointer still gets a
    // MicroscopeDescription.
    return std::make_shared<MicroscopeDescription>(*this);
}

} // namespace zv
