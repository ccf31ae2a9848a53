#pragma once

// The installed analysis protocols, as the local HTTP API lists them. Implemented over the
// analysis engine; the API holds it by reference and never deletes it.

#include <string>
#include <vector>

namespace zv::networking {

/// Every field already text: the informer formats dates, versions and numbers.
struct InstalledProtocolInfo
{
    std::string displayName;
    std::string uuid;
    std::string type;
    std::string installDate;
    std::string path;
    std::string version;
    std::string apiVersion;
    std::string bindingsVersion;
    std::string pythonVersion;
};

class IKelvoAnalyticsInformer
{
public:
    virtual std::vector<InstalledProtocolInfo> getProtocolsInfo() = 0;

protected:
    IKelvoAnalyticsInformer() = default;
    IKelvoAnalyticsInformer(const IKelvoAnalyticsInformer&) = default;
    IKelvoAnalyticsInformer& operator=(const IKelvoAnalyticsInformer&) = default;
    ~IKelvoAnalyticsInformer() = default;
};

} // namespace zv::networking
