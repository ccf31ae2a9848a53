#pragma once

#include "properties/GroupProperty.h"
#include "properties/NumericProperty.h"

#include <array>

namespace zv {

/// An integer triple ("x", "y", "z") over the full int range.
class Dim3DProperty : public GroupProperty
{
public:
    Dim3DProperty(int x, int y, int z, const std::string& name, const std::string& displayName);
    explicit Dim3DProperty(const GroupProperty& group);
    Dim3DProperty(const Dim3DProperty& other);
    Dim3DProperty& operator=(const Dim3DProperty& other);
    ~Dim3DProperty() override;

    NumericProperty<int>& x();
    const NumericProperty<int>& x() const;
    NumericProperty<int>& y();
    const NumericProperty<int>& y() const;
    NumericProperty<int>& z();
    const NumericProperty<int>& z() const;

    /// The values in volume order: z, y, x.
    std::array<int, 3> asArray() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv
