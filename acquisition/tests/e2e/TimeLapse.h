#pragma once

// The time-lapses of the end-to-end tests: the wells A1, A2 and A3 of the 96-well plate, the plate
// placed so that the stage reaches them, the settings of a time-lapse over them, and the discrete
// kind connected to the microscope as its owner connects it.

#include "KindProgram.h"

#include <acquisition/procedures/ZVAcquisitionRIFluoDiscrete.h>

#include <devices/Morvane.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/stage/CoordinateSystem.h>
#include <definitions/stage/WellplateCatalogue.h>

#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <map>
#include <memory>

namespace zv::acquisition::procedure::test {

/// The wells A1, A2 and A3 (their centres).
inline LocationList threeWells()
{
    LocationList locations;
    for (int row = 0; row < 3; ++row)
        locations.push_back(Location(WellAddress(0, row, ""), Position(), 0, "location", "Location"));
    return locations;
}

/// The 96-well plate placed on the stage so that the three wells lie within its reach (it refuses
/// positive coordinates): the farthest a millimetre short of where the stage rests.
inline WellPlate plateNear(const Position& rest)
{
    const WellPlate unplaced = plate96();
    double maxX = -1e9;
    double maxY = -1e9;
    for (const Location& location : threeWells()) {
        const Position at = unplaced.convertToAbsolutePosition(location);
        maxX = std::max(maxX, at.coord(Axis::X).count());
        maxY = std::max(maxY, at.coord(Axis::Y).count());
    }
    const Position translation(Distance(rest.coord(Axis::X).count() - maxX - 1e-3),
                               Distance(rest.coord(Axis::Y).count() - maxY - 1e-3), Distance(0.0));
    const CoordinateSystem placed(CoordinateSystem::CayleyVector(0.0, 0.0, 0.0), translation, WellplateType::WP_6mm,
                                  IncubatorType::NS);
    return stage::WellplateCatalogue(placed).at(stage::WellplateCatalogue::model96Wells6mm);
}

/// A time-lapse over the three wells: one area over the plate's first row of wells.
inline AcquisitionSettings timeLapse(const WellPlate& plate, double periodS, int measurements, int riFireEach,
                                     const FluoParametersList& fluo)
{
    const ParametrizedAreaList areas(ParametrizedArea("Area", GridScan(), riFireEach, fluo, WellAddress(0, 0, ""),
                                                      WellAddress(0, 11, ""), ParametrizedArea::UserAnnotations()));
    return AcquisitionSettings(AcquisitionSettings::Seconds(periodS), measurements, -1, "No medium", RIType(1.33),
                               false, boost::filesystem::path(), threeWells(), plate, false, areas);
}

/// The discrete kind of settings connected to microscope, every location with focus, and
/// disconnected when it finishes.
inline std::unique_ptr<Open<ZVAcquisitionRIFluoDiscrete>> connectedTimeLapse(devices::Morvane& microscope,
                                                                             const AcquisitionSettings& settings,
                                                                             AutofocusState autofocus,
                                                                             const FocusInfo& focus)
{
    std::map<Location, FocusInfo> focusMap;
    for (const Location& location : settings.locations())
        focusMap.emplace(location, focus);
    auto kind = std::make_unique<Open<ZVAcquisitionRIFluoDiscrete>>(settings, autofocus, FocusMap(focusMap));
    kind->connectToDevice(microscope);
    ZVAcquisitionRIFluoDiscrete* raw = kind.get();
    QObject::connect(&kind->dataEvents_, &DataEvents::acquisitionFinished, raw, [raw] { raw->disconnectFromDevice(); });
    return kind;
}

} // namespace zv::acquisition::procedure::test
