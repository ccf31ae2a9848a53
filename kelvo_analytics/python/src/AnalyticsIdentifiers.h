#pragma once

// The engine's identifier types as Python ints, each named in the signatures; the result id comes
// with the record database module's casters, so that both modules show the same name.

#include "KelvoAnalyticsWrapper.h"

#include <kelvo_analytics/IKelvoAnalytics.h>

#include <Identifiers.h>

#include <pymodule/Identifier.h>

ZV_PYTHON_IDENTIFIER(zv::kelvo_analytics::IKelvoAnalytics::ClusterId, "ClusterId")
ZV_PYTHON_IDENTIFIER(zv::kelvo_analytics::IKelvoAnalytics::ClusterParameterIndex, "ClusterParameterIndex")
ZV_PYTHON_IDENTIFIER(zv::kelvo_analytics::FluoThresholdValue, "FluoThreshold")
