#include "kelvo_analytics/protocols/KelvoAnalyticsMetaTypes.h"

#include "kelvo_analytics/IKelvoAnalytics.h"
#include "kelvo_analytics/protocols/InstallInfo.h"

#include <QImage>
#include <QList>
#include <QMetaType>

#include <optional>

namespace zv {

void registerKelvoAnalyticsMetaTypes()
{
    using kelvo_analytics::IKelvoAnalytics;
    // qRegisterMetaType normalises the name, registers the type under its own name the first
    // time, adds the name as an alias only when it differs (and only once), and gives lists
    // their conversions to Qt's sequential iterable and its mutable view.
    qRegisterMetaType<QList<QImage>>("QVector<QImage>");
    qRegisterMetaType<IKelvoAnalytics::ClusterId>("IKelvoAnalytics::ClusterId");
    qRegisterMetaType<QList<IKelvoAnalytics::ClusterId>>("QVector<IKelvoAnalytics::ClusterId>");
    qRegisterMetaType<IKelvoAnalytics::ClusterParameterIndex>("IKelvoAnalytics::ClusterParameterIndex");
    qRegisterMetaType<std::optional<kelvo_analytics::protocols::InstallInfo>>(
        "std::optional<kelvo_analytics::protocols::InstallInfo>");
}

} // namespace zv
