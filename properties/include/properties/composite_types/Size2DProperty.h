#pragma once

#include "properties/GroupProperty.h"
#include "properties/NumericProperty.h"

namespace zv {

/// A physical extent ("width", "height") in metres over the full distance range.
class Size2DProperty : public GroupProperty
{
public:
    Size2DProperty(const Distance& width, const Distance& height, const std::string& name,
                   const std::string& displayName);
    explicit Size2DProperty(const GroupProperty& group);
    Size2DProperty(const Size2DProperty& other);
    Size2DProperty(Size2DProperty&& other);
    /// Takes the other's display name and clones of its children; the name stays.
    Size2DProperty& operator=(const Size2DProperty& other);
    Size2DProperty& operator=(Size2DProperty&& other);
    ~Size2DProperty() override;

    NumericProperty<Distance>& width();
    const NumericProperty<Distance>& width() const;
    NumericProperty<Distance>& height();
    const NumericProperty<Distance>& height() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv
