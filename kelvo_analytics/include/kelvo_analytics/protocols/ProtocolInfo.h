#pragma once

// What the engine knows of the protocol chosen for a run: its installed record, its metadata,
// requirements, Python distribution and populations, and the two settings of its metadata that
// change how a segmentation is driven.

#include <kelvo_analytics/protocols/InstallInfo.h>
#include <kelvo_analytics/protocols/Population.h>
#include <kelvo_analytics/protocols/PythonDistrib.h>
#include <kelvo_analytics/protocols/Requirement.h>

#include <QJsonObject>

#include <memory>
#include <vector>

namespace zv::kelvo_analytics::protocols {

/// Built once when a protocol is loaded; not copied. A plain value for one thread at a time.
class ProtocolInfo
{
public:
    /// Reads the metadata: "python_version" only from analysis API 5 on (else the embedded
    /// Python), skip preview when there is no "segmentation_group_parameter", the fixed stride
    /// from "setup_parameters"."fixed_stride" (-1 by default), the populations. A malformed
    /// Python version or setup value fails with its reader's error.
    ProtocolInfo(const InstallInfo& installInfo, const QJsonObject& metadata,
                 const std::vector<Requirement>& requirements);
    virtual ~ProtocolInfo();
    ProtocolInfo(const ProtocolInfo&) = delete;
    ProtocolInfo& operator=(const ProtocolInfo&) = delete;

    virtual const PythonDistrib& pythonDistrib() const;

    const InstallInfo& installInfo() const;
    QJsonObject metadata() const;
    const std::vector<Requirement>& requirements() const;
    const std::vector<Population>& populations() const;
    int fixedStride() const;
    bool skipPreview() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace zv::kelvo_analytics::protocols
