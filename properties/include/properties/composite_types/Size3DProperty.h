#pragma once

#include "properties/GroupProperty.h"
#include "properties/NumericProperty.h"

namespace zv {

/// A physical extent ("width", "height", "depth") in metres over the full distance range.
class Size3DProperty : public GroupProperty
{
public:
    Size3DProperty(const Distance& width, const Distance& height, const Distance& depth, const std::string& name,
                   const std::string& displayName);
    explicit Size3DProperty(const GroupProperty& group);
    Size3DProperty(const Size3DProperty& other);
    Size3DProperty& operator=(const Size3DProperty& other);
    ~Size3DProperty() override;

    NumericProperty<Distance>& width();
    const NumericProperty<Distance>& width() const;
    NumericProperty<Distance>& height();
    const NumericProperty<Distance>& height() const;
    NumericProperty<Distance>& depth();
    const NumericProperty<Distance>& depth() const;

    using GroupProperty::operator==;
    /// Names and the three values only; limits and hints take no part.
    bool operator==(const Size3DProperty& other) const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv
