#pragma once

// What to shoot at each visit of a location: whether holograms for a refractive-index volume are
// due, which fluorescence channels, at which stage positions, and whether the microscope's
// holograms must be thrown away first. Counts the visits per location (keyed by
// Location::quickID). Owned by one running procedure and used on its thread only; no lock.

#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/fluo/FluoChannel.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/Position.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace zv::acquisition {

struct CurrentLocationInfo
{
    CurrentLocationInfo(bool invalidateHolograms, bool fireRi, const std::vector<FluoParameters>& fluoShots,
                        const std::vector<Position>& positions);
    CurrentLocationInfo(const CurrentLocationInfo& other);
    CurrentLocationInfo(CurrentLocationInfo&& other) noexcept;
    CurrentLocationInfo& operator=(const CurrentLocationInfo& other);
    CurrentLocationInfo& operator=(CurrentLocationInfo&& other) noexcept;
    ~CurrentLocationInfo();

    /// The first due channel of that kind; zv::RuntimeError "No such channel: <display name>"
    /// (logged) when none is due.
    const FluoParameters& fluoParameters(const FluoChannel& channel) const;

    /// The first tile of the location's grid scan is away from the location itself.
    bool invalidateHolograms;
    bool fireRi;
    /// In the order of the area's fluorescence configuration.
    std::vector<FluoParameters> fluoShots;
    /// In tile order; the reference position alone without a grid scan, never empty.
    std::vector<Position> positions;
};

class LocationShotHelper
{
public:
    /// zv::RuntimeError "Must have at least one area" (logged) for an empty list.
    explicit LocationShotHelper(const ParametrizedAreaList& areas);
    ~LocationShotHelper();
    LocationShotHelper(const LocationShotHelper&) = delete;
    LocationShotHelper& operator=(const LocationShotHelper&) = delete;

    /// The plan of this visit, counted as one visit (a period e is due at the visits 0, e, 2e,
    /// ...; a period of 0 or less never). The three queries throw zv::RuntimeError "No area for
    /// given location <location>" (logged) for a location that no area holds; a refused visit
    /// is not counted.
    CurrentLocationInfo visit(const Location& location, const Position& reference);
    /// Tiles of the location's grid scan; 0 without one.
    std::size_t nbGridscans(const Location& location) const;
    /// More than one tile.
    bool hasGridscan(const Location& location) const;

private:
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace zv::acquisition
