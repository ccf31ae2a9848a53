#pragma once

#include "kelvo_analytics/Definitions.h"

#include <optional>

namespace zv::kelvo_analytics {

/// A protocol's bindings requirement is met when it has none, or when it is not above what the
/// engine offers.
inline bool bindingsRequirementMet(const std::optional<VersionNumber>& required)
{
    return !required.has_value() || *required <= BINDINGS_VERSION;
}

} // namespace zv::kelvo_analytics
