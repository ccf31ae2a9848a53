#pragma once

#include <foundation/VersionNumber.h>
#include <propstore/NumericProperty.h>
#include <propstore/SimpleProperty.h>
#include <propstore/detail/GroupPropertyInterface.h>
#include <propstore/detail/ListPropertyOf.h>

#include <QByteArray>

#include <cstdint>
#include <string>

namespace zv {

/// The kinds of analysis protocol.
enum class ProtocolType : int
{
    MIP = 0,
    Fluo = 1,
};

/// "MIP", "Fluo"; std::out_of_range for any other value.
std::string toString(ProtocolType type);
/// Exact and case-sensitive; std::out_of_range for any other text.
ProtocolType typeFromString(const std::string& text);

/// One metric an analysis protocol computes. Children, in order: "id", "group", "unit",
/// "unit_ascii", "mean_name", "sum_name", "description", "metric_type". Built as version 2.
class Metric : public property::GroupPropertyInterface<Metric>
{
public:
    /// Note the argument order, which is not the child order.
    Metric(std::int64_t id, const std::string& displayName, const std::string& unit, const std::string& unitAscii,
           const std::string& meanName, const std::string& sumName, const std::string& group,
           const std::string& description, const std::string& metricType);
    Metric(const std::string& name, const Metric& other, const std::string& displayName);
    Metric(const Metric& other);
    Metric(Metric&& other);
    /// Values, version and display name.
    Metric& operator=(const Metric& other);
    Metric& operator=(Metric&& other);
    ~Metric() override;

    property::Int64Property& id();
    const property::Int64Property& id() const;
    property::StringProperty& group();
    const property::StringProperty& group() const;
    property::StringProperty& unit();
    const property::StringProperty& unit() const;
    property::StringProperty& unitAscii();
    const property::StringProperty& unitAscii() const;
    property::StringProperty& meanName();
    const property::StringProperty& meanName() const;
    property::StringProperty& sumName();
    const property::StringProperty& sumName() const;
    property::StringProperty& description();
    const property::StringProperty& description() const;
    property::StringProperty& metricType();
    const property::StringProperty& metricType() const;

    bool hasMean() const;
    bool hasSum() const;
    /// The group under which count plots are shown.
    static std::string countGroupName();

    /// Version 2 and later by position; older metrics by entry name, where a missing required
    /// entry is logged as "Missing key: <key>" and fails the read.
    bool deserialise(const IKeyValueStore& store) override;
};

/// The metric list of an analysis protocol with its major and minor version.
class MetricDatabase : public property::GroupPropertyInterface<MetricDatabase>
{
public:
    using MetricList = property::ListPropertyOf<Metric>;

    MetricDatabase(const MetricDatabase& other);
    /// Values and version; the display name stays.
    MetricDatabase& operator=(const MetricDatabase& other);
    ~MetricDatabase() override;

    property::Int64Property& dbVersionMajor();
    const property::Int64Property& dbVersionMajor() const;
    property::Int64Property& dbVersionMinor();
    const property::Int64Property& dbVersionMinor() const;
    MetricList& metrics();
    const MetricList& metrics() const;

    /// major.minor.0.0
    VersionNumber dbVersion() const;

    /// Reads the JSON text of a metric database, its root children found by name.
    /// zv::RuntimeError "Cannot read metrics DB" when a required part is missing or unreadable;
    /// text that is no JSON fails in the store.
    static MetricDatabase loadMetricsDatabase(const QByteArray& text);

private:
    MetricDatabase(std::int64_t major, std::int64_t minor, const MetricList& metrics);
};

} // namespace zv
