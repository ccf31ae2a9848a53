#pragma once

// The analysis library's values as Qt meta-types, under the short names that the signals of
// KelvoAnalyticsEvents use, so that they travel in queued signals and QVariants.

namespace zv {

/// Registers, in this order, "QVector<QImage>", "IKelvoAnalytics::ClusterId",
/// "QVector<IKelvoAnalytics::ClusterId>", "IKelvoAnalytics::ClusterParameterIndex" and
/// "std::optional<kelvo_analytics::protocols::InstallInfo>" (each normalised as Qt normalises type
/// names, an alias of the type where that differs from its own name); both lists can then be
/// iterated through a QVariant. Called once at start-up before any connection; repeating it changes
/// no id. Any thread.
void registerKelvoAnalyticsMetaTypes();

} // namespace zv
