#pragma once

#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>

#include <memory>
#include <string>

namespace zv {

/// The plane range of the maximum-intensity projection, counted from the central plane of the
/// volume (negative below it). Children, in order: "lower_bound", "upper_bound". The record does
/// not require lower <= upper; the projection refuses such a range.
class MipSettings : public GroupProperty
{
public:
    MipSettings(int lowerBound, int upperBound);
    /// -5 to 15.
    MipSettings();
    explicit MipSettings(const GroupProperty& group);
    MipSettings(const MipSettings& other);
    /// Takes copies of the other's children; the names stay.
    MipSettings& operator=(const MipSettings& other);
    ~MipSettings() override;

    static const std::string& prop_key();

    NumericProperty<int>& lowerBound();
    const NumericProperty<int>& lowerBound() const;
    NumericProperty<int>& upperBound();
    const NumericProperty<int>& upperBound() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv
