#include "kelvo_analytics/protocols/Population.h"

#include "kelvo_analytics/LogAndThrow.h"

#include <zvtools/Exception.h>

#include <QJsonArray>

namespace zv::kelvo_analytics::protocols {

struct Population::Impl
{
    std::int64_t id;
    std::string name;
    std::string exportName;
    storage::Colormap colormap;
    std::uint32_t flags;
};

Population::Population(std::int64_t id, const std::string& name, const storage::Colormap& colormap,
                       const std::string& exportName, std::uint32_t flags)
    : m_impl(std::make_unique<Impl>(Impl{id, name, exportName, colormap, flags}))
{
}

Population::Population(std::int64_t id, const std::string& name, const storage::Colormap& colormap, std::uint32_t flags)
    : Population(id, name, colormap, name, flags)
{
}

Population::Population(const Population& other) : m_impl(std::make_unique<Impl>(*other.m_impl)) {}

Population::Population(Population&& other) noexcept = default;

Population& Population::operator=(const Population& other)
{
    if (this != &other)
        m_impl = std::make_unique<Impl>(*other.m_impl);
    return *this;
}

Population& Population::operator=(Population&& other) noexcept = default;

Population::~Population() = default;

std::int64_t Population::id() const
{
    return m_impl->id;
}

const std::string& Population::name() const
{
    return m_impl->name;
}

const std::string& Population::exportName() const
{
    return m_impl->exportName;
}

storage::Colormap Population::colormap() const
{
    return m_impl->colormap;
}

std::uint32_t Population::flags() const
{
    return m_impl->flags;
}

bool Population::computeCount() const
{
    return (m_impl->flags & ComputeCount) != 0;
}

bool Population::exportSingleMetrics() const
{
    return (m_impl->flags & ExportSingleMetrics) != 0;
}

bool Population::exportFovMetrics() const
{
    return (m_impl->flags & ExportFovMetrics) != 0;
}

Population defaultPopulation()
{
    return Population(0, "Cell", storage::Colormap(), "Cell",
                      Population::ComputeCount | Population::ExportSingleMetrics | Population::ExportFovMetrics);
}

bool isJsonBool(const QJsonValue& value)
{
    return value.isBool();
}

bool isJsonObject(const QJsonValue& value)
{
    return value.isObject();
}

bool isJsonString(const QJsonValue& value)
{
    return value.isString();
}

namespace {

/// Reads element k (1-based) of "populations"; every failure is a zv::RuntimeError.
class PopulationReader
{
public:
    PopulationReader(std::size_t k, int apiVersion)
        : m_prefix("Cannot parse the population" + std::to_string(k) + ". "), m_k(k), m_apiVersion(apiVersion)
    {
    }

    Population read(const QJsonValue& element) const
    {
        if (!isJsonObject(element))
            logAndThrow<zv::RuntimeError>(ZV_HERE, "Cannot parse the population " + std::to_string(m_k)
                                                       + ". It must be an object.");
        const QJsonObject object = element.toObject();
        if (!object.contains("name"))
            fail("'Name' key is missing");
        const std::string name = object.value("name").toString().toStdString();
        std::string exportName = name;
        if (object.contains("metric_export_name")) {
            if (!isJsonString(object.value("metric_export_name")))
                fail("'metric_export_name' must a string.");
            exportName = object.value("metric_export_name").toString().toStdString();
        }
        const storage::Colormap colormap = readColormap(object);
        std::uint32_t flags = 0;
        if (flag(object, "individual_cells")) {
            if (flag(object, "compute_count"))
                flags |= Population::ComputeCount;
            if (flag(object, "export_single_metrics"))
                flags |= Population::ExportSingleMetrics;
        }
        if (flag(object, "export_fov_metrics"))
            flags |= Population::ExportFovMetrics;
        return Population(static_cast<std::int64_t>(m_k), name, colormap, exportName, flags);
    }

private:
    [[noreturn]] void fail(const std::string& message) const
    {
        logAndThrow<zv::RuntimeError>(ZV_HERE, m_prefix + message);
    }

    bool flag(const QJsonObject& object, const char* key) const
    {
        if (!object.contains(key))
            return true;
        const QJsonValue value = object.value(key);
        if (!isJsonBool(value))
            fail(std::string(key) + " flag must be a boolean.");
        return value.toBool();
    }

    storage::Colormap readColormap(const QJsonObject& object) const
    {
        std::vector<std::string> colors;
        std::vector<std::string> legends;
        std::string type;
        if (!object.contains("colormap"))
            return storage::Colormap(colors, legends, type);
        const QJsonValue colormap = object.value("colormap");
        if (m_apiVersion > 4) {
            if (!isJsonObject(colormap))
                fail("Colormap entries must be an object.");
            const QJsonObject map = colormap.toObject();
            if (!map.contains("values"))
                fail("Colormap object must contains values.");
            if (!map.value("values").isArray())
                fail("Values must be an array.");
            for (const QJsonValue entry : map.value("values").toArray()) {
                if (!isJsonObject(entry))
                    fail("Value entries must be an object.");
                const QJsonObject value = entry.toObject();
                if (!value.contains("color"))
                    fail("Value object must contains colors.");
                if (!isJsonString(value.value("color")))
                    fail("color must be a string.");
                colors.push_back(value.value("color").toString().toStdString());
                if (value.contains("legend")) {
                    if (!isJsonString(value.value("legend")))
                        fail("legend must be a string.");
                    legends.push_back(value.value("legend").toString().toStdString());
                }
                // Looked up with the entries: a map without values keeps no type.
                if (map.contains("type")) {
                    if (!isJsonString(map.value("type")))
                        fail("type must be a string.");
                    type = map.value("type").toString().toStdString();
                }
            }
        } else {
            if (!colormap.isArray())
                fail("Colormap must an array.");
            for (const QJsonValue entry : colormap.toArray()) {
                if (!isJsonString(entry))
                    fail("Colormap entries must be string.");
                colors.push_back(entry.toString().toStdString());
            }
        }
        return storage::Colormap(colors, legends, type);
    }

    std::string m_prefix;
    std::size_t m_k;
    int m_apiVersion;
};

} // namespace

std::vector<Population> parsePopulations(const QJsonObject& metadata, int apiVersion)
{
    if (!metadata.contains("populations")) {
        analyticsLog()->trace("{}:{} No population detected in json, using default one.", ZV_HERE);
        return {defaultPopulation()};
    }
    std::vector<Population> populations;
    try {
        const QJsonValue list = metadata.value("populations");
        if (!list.isArray())
            logAndThrow<zv::RuntimeError>(ZV_HERE, "Cannot parse the populations. Populations must be an array.");
        const QJsonArray elements = list.toArray();
        for (qsizetype i = 0; i < elements.size(); ++i)
            populations.push_back(PopulationReader(static_cast<std::size_t>(i) + 1, apiVersion).read(elements[i]));
    } catch (const zv::RuntimeError& e) {
        if (apiVersion > 4)
            logAndThrow<zv::RuntimeError>(ZV_HERE, std::string("Could not parse the populations:") + e.what());
        analyticsLog()->error("{}:{} Could not parse the populations. Adding default one.", ZV_HERE);
        populations.push_back(defaultPopulation());
    }
    return populations;
}

} // namespace zv::kelvo_analytics::protocols
