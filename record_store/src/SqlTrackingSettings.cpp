#include "SqlTrackingSettings.h"

namespace zv::storage::detail {

SqlTrackingSettings& SqlTrackingSettings::instance()
{
    static SqlTrackingSettings settings;
    return settings;
}

void enableTrackingSql(std::chrono::milliseconds threshold)
{
    auto& settings = SqlTrackingSettings::instance();
    // The threshold first: a statement that sees the switch on also sees its threshold.
    settings.thresholdMs.store(threshold.count(), std::memory_order_release);
    settings.enabled.store(true, std::memory_order_release);
}

} // namespace zv::storage::detail
