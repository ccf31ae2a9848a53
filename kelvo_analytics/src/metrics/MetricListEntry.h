#pragma once

// One metric offered for plotting: the metric (named after its listed variant, the mean or the
// sum name), whether its plots scale themselves, and the populations that have it.

#include <record_store/Definitions.h>

#include <QJsonArray>
#include <QJsonObject>

namespace zv::kelvo_analytics {

struct MetricListEntry
{
    storage::MetricEntry entry;
    bool autoscale = false;
    /// Population ids (integers).
    QJsonArray populations;

    /// {"id", "name" ("name [unit]"), "group", "autoscale", "description", "populations"}.
    QJsonObject toJson() const;
};

} // namespace zv::kelvo_analytics
