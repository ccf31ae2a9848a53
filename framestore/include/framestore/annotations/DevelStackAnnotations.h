#pragma once

#include "framestore/annotations/Annotations.h"

#include <string>

namespace zv {

/// The record of a development stack: the base children, then "image_type" (the name of the
/// development packet) and the packet's extra values as a group, "extra_data".
class DevelStackAnnotations : public annotations::Annotations
{
public:
    /// "extra_data" is a new empty group without a display name.
    DevelStackAnnotations(Seconds timepoint, const Location& location, int gridscanIndex, int cycleNumber,
                          const std::string& imageType);
    /// The extra values are a copy of extraData under its own name: callers name it
    /// extraDataPropKey(), or extraData() will not find it.
    DevelStackAnnotations(Seconds timepoint, const Location& location, int gridscanIndex, int cycleNumber,
                          const std::string& imageType, const GroupProperty& extraData);
    DevelStackAnnotations(const DevelStackAnnotations& other);
    DevelStackAnnotations& operator=(const DevelStackAnnotations& other);
    ~DevelStackAnnotations() override;

    static std::string extraDataPropKey();

    annotations::StringProperty& imageType();
    const annotations::StringProperty& imageType() const;
    GroupProperty& extraData();
    const GroupProperty& extraData() const;
    /// A "set_msec" text child, which no constructor creates: present only when put in by hand.
    annotations::StringProperty& setMsec();
    const annotations::StringProperty& setMsec() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv
