#include "procedures/LocationShotHelper.h"

#include "acquisition/acquisition_utils.h"

#include <zvtools/Exception.h>

#include <map>
#include <utility>

namespace zv::acquisition {

namespace {

bool due(int period, int visits)
{
    return period == 1 || (period > 1 && visits % period == 0);
}

} // namespace

CurrentLocationInfo::CurrentLocationInfo(bool invalidateHolograms, bool fireRi,
                                         const std::vector<FluoParameters>& fluoShots,
                                         const std::vector<Position>& positions)
    : invalidateHolograms(invalidateHolograms), fireRi(fireRi), fluoShots(fluoShots), positions(positions)
{
}

CurrentLocationInfo::CurrentLocationInfo(const CurrentLocationInfo& other) = default;
CurrentLocationInfo::CurrentLocationInfo(CurrentLocationInfo&& other) noexcept = default;
CurrentLocationInfo& CurrentLocationInfo::operator=(const CurrentLocationInfo& other) = default;
CurrentLocationInfo& CurrentLocationInfo::operator=(CurrentLocationInfo&& other) noexcept = default;
CurrentLocationInfo::~CurrentLocationInfo() = default;

const FluoParameters& CurrentLocationInfo::fluoParameters(const FluoChannel& channel) const
{
    for (const FluoParameters& parameters : fluoShots) {
        if (parameters.fluoChannel() == channel)
            return parameters;
    }
    logAndThrow<RuntimeError>(ZV_HERE, "No such channel: " + fluoChannelDisplayName(channel));
}

class LocationShotHelper::Impl
{
public:
    explicit Impl(const ParametrizedAreaList& areas) : areas(areas) {}

    const ParametrizedArea& areaOf(const Location& location) const
    {
        const auto area = areas.areaForLocation(location);
        if (area == areas.end())
            logAndThrow<RuntimeError>(ZV_HERE, "No area for given location " + location.str());
        return *area;
    }

    ParametrizedAreaList areas;
    std::map<int, int> visits;
};

LocationShotHelper::LocationShotHelper(const ParametrizedAreaList& areas)
{
    if (areas.empty())
        logAndThrow<RuntimeError>(ZV_HERE, "Must have at least one area");
    d = std::make_unique<Impl>(areas);
}

LocationShotHelper::~LocationShotHelper() = default;

CurrentLocationInfo LocationShotHelper::visit(const Location& location, const Position& reference)
{
    const ParametrizedArea& area = d->areaOf(location);
    int& count = d->visits[location.quickID()];
    const int visits = count;

    const GridScan& gridscan = area.gridscan();
    std::vector<Position> positions;
    if (gridscan.empty()) {
        positions.push_back(reference);
    } else {
        positions.reserve(gridscan.size());
        for (const Size2DProperty& tile : gridscan)
            positions.push_back(reference + Position(tile.width().value(), tile.height().value(), Distance(0.0)));
    }

    std::vector<FluoParameters> fluoShots;
    for (const FluoParameters& parameters : area.fluoConfiguration()) {
        if (due(parameters.fireEach().value(), visits))
            fluoShots.push_back(parameters);
    }
    const bool fireRi = due(area.riFireEach().value(), visits);
    ++count;

    const bool invalidate =
        !gridscan.empty()
        && (gridscan[0].width().value() != Distance(0.0) || gridscan[0].height().value() != Distance(0.0));
    return CurrentLocationInfo(invalidate, fireRi, fluoShots, positions);
}

std::size_t LocationShotHelper::nbGridscans(const Location& location) const
{
    return d->areaOf(location).gridscan().size();
}

bool LocationShotHelper::hasGridscan(const Location& location) const
{
    return nbGridscans(location) > 1;
}

} // namespace zv::acquisition
