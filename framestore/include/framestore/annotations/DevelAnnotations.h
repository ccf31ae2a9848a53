#pragma once

#include "framestore/annotations/DevelStackAnnotations.h"

namespace zv {

/// One image of a development stack: the stack's children, then "index", its zero-based place.
class DevelAnnotations : public DevelStackAnnotations
{
public:
    DevelAnnotations(const DevelStackAnnotations& stack, int index);
    DevelAnnotations(const DevelAnnotations& other);
    DevelAnnotations& operator=(const DevelAnnotations& other);
    ~DevelAnnotations() override;

    annotations::IntProperty& index();
    const annotations::IntProperty& index() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv
