#pragma once

// The installed protocols as the local HTTP API lists them, read through the engine.

#include <networking/IKelvoAnalyticsInformer.h>

#include <memory>

namespace zv::kelvo_analytics {

class IKelvoAnalytics;

class KelvoAnalyticsInformer : public networking::IKelvoAnalyticsInformer
{
public:
    /// The engine outlives the informer.
    explicit KelvoAnalyticsInformer(IKelvoAnalytics& engine);
    virtual ~KelvoAnalyticsInformer();

    /// One record per installed protocol, in the engine's order.
    std::vector<networking::InstalledProtocolInfo> getProtocolsInfo() override;

private:
    IKelvoAnalytics& m_engine;
};

/// Deleting the informer through the pointer is sound: the deleter knows its type.
std::unique_ptr<KelvoAnalyticsInformer> createKelvoAnalyticsInformer(IKelvoAnalytics& engine);

} // namespace zv::kelvo_analytics
