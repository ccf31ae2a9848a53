#pragma once

// A population of segmented objects that a protocol declares in its metadata ("populations"),
// with its colour map and what the engine computes and exports for it.

#include <record_store/Definitions.h>

#include <QJsonObject>
#include <QJsonValue>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zv::kelvo_analytics::protocols {

class Population
{
public:
    enum Flag : std::uint32_t
    {
        ComputeCount = 1u << 0,
        ExportSingleMetrics = 1u << 1,
        ExportFovMetrics = 1u << 2,
    };

    Population(std::int64_t id, const std::string& name, const storage::Colormap& colormap,
               const std::string& exportName, std::uint32_t flags);
    /// The export name is the name.
    Population(std::int64_t id, const std::string& name, const storage::Colormap& colormap, std::uint32_t flags);
    Population(const Population& other);
    Population(Population&& other) noexcept;
    Population& operator=(const Population& other);
    Population& operator=(Population&& other) noexcept;
    ~Population();

    /// 1-based position in the protocol's list; 0 for the default population.
    std::int64_t id() const;
    const std::string& name() const;
    const std::string& exportName() const;
    storage::Colormap colormap() const;
    std::uint32_t flags() const;
    bool computeCount() const;
    bool exportSingleMetrics() const;
    bool exportFovMetrics() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

/// Id 0, "Cell", an empty colour map, every flag set: the population of a protocol that
/// declares none.
Population defaultPopulation();

/// The "populations" of a protocol's metadata, in array order. Without the key: the default
/// population alone. A malformed list fails with zv::RuntimeError "Could not parse the
/// populations:<cause>" for analysis API 5 and above; older protocols keep what was read and add
/// the default population.
std::vector<Population> parsePopulations(const QJsonObject& metadata, int apiVersion);

bool isJsonBool(const QJsonValue& value);
bool isJsonObject(const QJsonValue& value);
bool isJsonString(const QJsonValue& value);

} // namespace zv::kelvo_analytics::protocols
