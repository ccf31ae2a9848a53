#pragma once

#include "properties/GroupProperty.h"
#include "properties/NumericProperty.h"

namespace zv {

/// An integer pair ("x", "y"), such as image dimensions or a well address; both children share
/// the limits given to the constructor.
class Dim2DProperty : public GroupProperty
{
public:
    Dim2DProperty(int x, int y, const std::string& name, const std::string& displayName,
                  int lower = NumericProperty<int>::MINIMUM_POSSIBLE_VALUE,
                  int upper = NumericProperty<int>::MAXIMUM_POSSIBLE_VALUE);
    /// Takes the group's names and the values of its "y" and "x"; the limits are the arguments.
    explicit Dim2DProperty(const GroupProperty& group, int lower = NumericProperty<int>::MINIMUM_POSSIBLE_VALUE,
                           int upper = NumericProperty<int>::MAXIMUM_POSSIBLE_VALUE);
    Dim2DProperty(const Dim2DProperty& other);
    Dim2DProperty& operator=(const Dim2DProperty& other);
    ~Dim2DProperty() override;

    NumericProperty<int>& x();
    const NumericProperty<int>& x() const;
    NumericProperty<int>& y();
    const NumericProperty<int>& y() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv
