/*
 * Extends the annotation record with the fluorescence parameters, kept as one more child under the
 * key that FluoParameters supplies. A record is built either from parameters and a base record or
 * from a stored group.
 */
#include "framestore/annotations/FluoAnnotations.h"

#include <properties/ChildAccess.h>

namespace zv {

// Takes over only the four common values of base; further children of that record are not carried
// along. The parameters are cloned to keep them separate from the caller's.
FluoAnnotations::FluoAnnotations(const FluoParameters& parameters, const annotations::Annotations& base)
    : Annotations(base.timepoint().value(), base.location(), base.gridscanIndex().value(), base.cycleNumber().value(),
                  {parameters.clone()})
{
}

// The parameters are read into a new typed child that takes precedence over the stored child of
// the same name; the group's remaining children are kept.
FluoAnnotations::FluoAnnotations(const GroupProperty& group)
    : Annotations(group,
                  {std::make_shared<FluoParameters>(readChild<FluoParameters>(group, FluoParameters::prop_key()))})
{
}

FluoAnnotations::FluoAnnotations(const FluoAnnotations& other) = default;

FluoAnnotations& FluoAnnotations::operator=(const FluoAnnotations& other)
{
    Annotations::operator=(other);
    return *this;
}

FluoAnnotations::~FluoAnnotations() = default;

FluoParameters& FluoAnnotations::params()
{
    return child<FluoParameters>(FluoParameters::prop_key());
}

const FluoParameters& FluoAnnotations::params() const
{
    return child<FluoParameters>(FluoParameters::prop_key());
}

std::shared_ptr<Property> FluoAnnotations::clone() const
{
    return std::make_shared<FluoAnnotations>(*this);
}

} // namespace zv
