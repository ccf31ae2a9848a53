#pragma once

// One projection image of a protocol step's input file.

#include <propstore/NumericProperty.h>
#include <propstore/QuantityProperty.h>
#include <propstore/SimpleProperty.h>
#include <propstore/detail/GroupPropertyInterface.h>

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace zv::kelvo_analytics::protocols {

/// Children "path", "stdev", "time" (seconds, NaN when unknown) and "location_id". Version 1
/// is written in the general group form; version 0, the form of protocols before analysis API 3,
/// writes "path" and "stdev" only and reads them by name.
class InputMip : public property::GroupPropertyInterface<InputMip>
{
public:
    /// The legacy form: time NaN, location id 0, version 0.
    InputMip(const boost::filesystem::path& path, double stdev, const std::string& name,
             const std::string& displayName);
    /// The full form, version 1.
    InputMip(const boost::filesystem::path& path, double stdev, std::chrono::duration<double> time,
             std::int64_t locationId, const std::string& name, const std::string& displayName);
    InputMip(const InputMip& other);
    /// Values and version; name and display name of the target stay.
    InputMip& operator=(const InputMip& other);
    ~InputMip() override;

    const boost::filesystem::path& path() const;

    property::PathProperty& pathProperty();
    const property::PathProperty& pathProperty() const;
    property::DoubleProperty& stdev();
    const property::DoubleProperty& stdev() const;
    property::DurationProperty& time();
    const property::DurationProperty& time() const;
    property::Int64Property& locationId();
    const property::Int64Property& locationId() const;

    bool deserialise(const IKeyValueStore& store) override;
    bool serialise(IKeyValueStore& store) const override;
};

} // namespace zv::kelvo_analytics::protocols
