#pragma once

#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>

#include <QMetaType>

#include <memory>
#include <string>

namespace zv {

/// The identity of the instrument that recorded an acquisition. Children, in order: "model"
/// (firmware identifier), "serial", "firmware_version", "electronics_revision". Nothing is
/// validated.
class MicroscopeDescription : public GroupProperty
{
public:
    MicroscopeDescription(const std::string& model, const std::string& serial, const std::string& firmwareVersion,
                          int electronicsRevision);
    /// Every child is mandatory; the result is named "microscope_description" whatever the
    /// stored group was named.
    explicit MicroscopeDescription(const GroupProperty& group);
    MicroscopeDescription(const MicroscopeDescription& other);
    /// Only for Qt's meta-type system: logs and throws zv::LogicError.
    MicroscopeDescription();
    /// Takes copies of the other's children; the names stay.
    MicroscopeDescription& operator=(const MicroscopeDescription& other);
    ~MicroscopeDescription() override;

    static const std::string& prop_key();

    SimpleProperty<std::string>& model();
    const SimpleProperty<std::string>& model() const;
    SimpleProperty<std::string>& serial();
    const SimpleProperty<std::string>& serial() const;
    SimpleProperty<std::string>& firmwareVersion();
    const SimpleProperty<std::string>& firmwareVersion() const;
    NumericProperty<int>& electronicsRevision();
    const NumericProperty<int>& electronicsRevision() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv

Q_DECLARE_METATYPE(zv::MicroscopeDescription)
