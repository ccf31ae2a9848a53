#pragma once

// The loaded form of one installed analysis protocol, as the engine uses the protocol it has
// selected: its information (built from the package's metadata), its metric list, the script of
// each analysis step and the service of its protocol server. createProtocol builds one from an
// installed-protocol record; the record's path tells which kind.

#include <kelvo_analytics/protocols/ProtocolInfo.h>
#include <kelvo_analytics/protocols/Script.h>

#include <definitions/segmentation/ProtocolMetricsDatabase.h>

namespace zv::kelvo_analytics::protocols {

class ProtocolService;

/// Complete when built (nothing started). No lock: created and used by the engine's thread; the
/// references handed out stay valid for the object's life.
class IProtocol
{
public:
    virtual ~IProtocol();

    /// The protocol information; the installed record is its installInfo().
    virtual const ProtocolInfo& installInfo() const = 0;
    /// Read afresh on every call.
    virtual MetricDatabase loadMetrics() const = 0;
    virtual Script& script(Script::Step step) = 0;
    virtual ProtocolService& service() = 0;
};

} // namespace zv::kelvo_analytics::protocols
