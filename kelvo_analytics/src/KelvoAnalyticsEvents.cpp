#include "kelvo_analytics/KelvoAnalyticsEvents.h"

namespace zv::kelvo_analytics {

KelvoAnalyticsEvents::KelvoAnalyticsEvents() : QObject(nullptr) {}

KelvoAnalyticsEvents::~KelvoAnalyticsEvents() = default;

} // namespace zv::kelvo_analytics
