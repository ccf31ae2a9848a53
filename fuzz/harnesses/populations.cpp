// The populations of an analysis protocol's metadata, for the API version the first byte picks
// (4: falls back to the default population, 5: fails). What is read keeps the documented ids.

#include "FuzzSupport.h"

#include <kelvo_analytics/protocols/Population.h>
#include <zvtools/Exception.h>

#include <QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zv::kelvo_analytics::protocols;
    if (size < 1)
        return 0;
    const int apiVersion = data[0] % 2 == 0 ? 4 : 5;
    const QJsonObject metadata = QJsonDocument::fromJson(zv::fuzz::bytes(data + 1, size - 1)).object();
    std::vector<Population> populations;
    try {
        populations = parsePopulations(metadata, apiVersion);
    } catch (const zv::RuntimeError&) {
        zv::fuzz::check(apiVersion > 4, "older protocols never fail");
        return 0;
    }
    for (std::size_t i = 0; i < populations.size(); ++i) {
        const bool fallback = populations[i].id() == 0 && i + 1 == populations.size();
        zv::fuzz::check(fallback || populations[i].id() == static_cast<std::int64_t>(i) + 1, "ids in array order");
        zv::fuzz::check(populations[i].flags() <= 7, "three flags");
        const auto colormap = populations[i].colormap();
        zv::fuzz::check(colormap.legends().empty() || colormap.legends().size() == colormap.colors().size(),
                        "a legend per colour");
    }
    return 0;
}
