#pragma once

// A protocol installed from a package file: the whole package is held in memory as an archive,
// its steps run as Python scripts and its server, if it has one, is started by its service.

#include <kelvo_analytics/protocols/IProtocol.h>

#include <memory>

namespace zv::storage {
class Accessor;
}

namespace zv::kelvo_analytics::protocols {

class LocalProtocol : public IProtocol
{
public:
    /// Reads the record and the metadata from "metadata.json" of module (the record made afresh:
    /// no path, installed now), the requirements, and makes the six step scripts and the service
    /// of the server step with the protocol's Python. Failures of those readers propagate.
    explicit LocalProtocol(std::unique_ptr<storage::Accessor> module);
    /// The service first (it stops a running server), then the scripts, then the module.
    ~LocalProtocol() override;
    LocalProtocol(const LocalProtocol&) = delete;
    LocalProtocol& operator=(const LocalProtocol&) = delete;

    const ProtocolInfo& installInfo() const override;
    /// The package's "metrics.json".
    MetricDatabase loadMetrics() const override;
    /// std::out_of_range for a step outside DataPreparation..Server.
    Script& script(Script::Step step) override;
    /// A LocalProtocolService.
    ProtocolService& service() override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace zv::kelvo_analytics::protocols
