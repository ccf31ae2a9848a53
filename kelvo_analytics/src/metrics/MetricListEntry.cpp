#include "metrics/MetricListEntry.h"

#include "metrics/MetricLabel.h"

#include <QString>

namespace zv::kelvo_analytics {

QJsonObject MetricListEntry::toJson() const
{
    QJsonObject object;
    object["id"] = static_cast<qint64>(entry.id.value());
    object["name"] = QString::fromStdString(metricLabel(entry.name, entry.unit));
    object["group"] = QString::fromStdString(entry.group);
    object["autoscale"] = autoscale;
    object["description"] = QString::fromStdString(entry.description);
    object["populations"] = populations;
    return object;
}

} // namespace zv::kelvo_analytics
