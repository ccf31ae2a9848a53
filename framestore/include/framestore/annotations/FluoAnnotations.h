#pragma once

#include "framestore/annotations/Annotations.h"

#include <definitions/fluo/FluoParameters.h>

namespace zv {

/// The record of a fluorescence image: the base children, then "fluo_parameters", the settings
/// of the channel it was taken with (always an object of the record's own).
class FluoAnnotations : public annotations::Annotations
{
public:
    /// Takes only the four base values of base; its parameters, if any, give way to the given ones.
    FluoAnnotations(const FluoParameters& parameters, const annotations::Annotations& base);
    explicit FluoAnnotations(const GroupProperty& group);
    FluoAnnotations(const FluoAnnotations& other);
    FluoAnnotations& operator=(const FluoAnnotations& other);
    ~FluoAnnotations() override;

    FluoParameters& params();
    const FluoParameters& params() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv
