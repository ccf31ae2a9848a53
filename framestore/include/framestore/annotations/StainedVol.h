#pragma once

#include "framestore/annotations/Annotations.h"

#include <string>

namespace zv::annotations {

/// The record of a stain's alpha volume: the base children, then "stain_color".
class StainedVol : public Annotations
{
public:
    StainedVol(const std::string& stainColor, const Annotations& base);
    explicit StainedVol(const GroupProperty& group);
    StainedVol(const StainedVol& other);
    StainedVol& operator=(const StainedVol& other);
    ~StainedVol() override;

    StringProperty& stainColor();
    const StringProperty& stainColor() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::annotations
