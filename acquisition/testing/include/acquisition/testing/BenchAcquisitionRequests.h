#pragma once

// The acquisition requests that the end-to-end programs and the crash helper run on the optical
// bench, and the application configuration that sizes their reconstruction: an .xvol of three
// locations (two in well A1, one in B1 with a 3 x 3 grid scan), refractive index and DAPI at each
// of two cycles 0.2 s apart, a .vol of the same without location, the ten cycles of DAPI alone at
// A1 whose control unit the disconnection tests take away, three cycles of refractive index alone
// over two tiles at A1 whose unit the offline reconstruction's test takes away, and one visit of
// A1 with refractive index, DAPI and Cy5 for the post-processing of an acquired frame.

#include <acquisition/FocusMap.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/sarnik/zv_paths.h>
#include <definitions/stage/CoordinateSystem.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <foundation/VersionNumber.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace zv::acquisition::test {

/// The arm's turn time the microscope is configured with (application configuration): the
/// emulated arm turns as fast as the host takes its holograms whatever the speed asked, which only
/// sets the host's turn watchdogs (the calibrated check's among them); a slow turn keeps a loaded
/// machine within them.
inline constexpr int slowArmTurnMsec = 5000;

/// Writes the application configuration the reconstruction settings are read from: the bench's
/// 256 x 256 holograms and small volumes without regularization, so that one volume takes a small
/// part of a second on the host. The archive's maximum projection spans the planes such a volume
/// has (centre-based -3 to 4 of 8): the default range (-5 to 15) lies outside it, and the
/// projection refuses a bound outside the volume.
inline void writeSmallReconstructionConfig()
{
    const std::filesystem::path file = getAppConfigPath().string();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "<?xml version=\"1.0\"?>\n<SARNIK version=\"" << VersionNumber::currentVersion.str(false)
                        << "\">\n<reconstruction targetL=\"8\" targetM=\"64\" targetN=\"64\"/>\n"
                        << "<acquisition holoDimX=\"256\" holoDimY=\"256\"/>\n"
                        << "<regularization enableOn=\"0\"/>\n"
                        << "<maxIntensityProjection lowerBound=\"-3\" upperBound=\"4\"/>\n</SARNIK>\n";
}

inline FluoParameters dapiEveryVisit()
{
    return FluoParameters(FluoChannel::DAPI, 1, FluoParameters::Seconds(0.02), 1, 50, DistanceMicrometres(0.0));
}

inline FluoParameters cy5EveryVisit()
{
    return FluoParameters(FluoChannel::RFP, 1, FluoParameters::Seconds(0.02), 1, 50, DistanceMicrometres(0.0));
}

/// Nine tiles a tenth of a millimetre apart, towards negative coordinates.
inline GridScan grid3x3()
{
    std::vector<Size2DProperty> tiles;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            tiles.emplace_back(Distance(-1e-4 * i), Distance(-1e-4 * j), "pos_" + std::to_string(j * 3 + i), "");
    return GridScan(tiles);
}

inline WellPlate plate96At(const Position& translation)
{
    const CoordinateSystem placed(CoordinateSystem::CayleyVector(0.0, 0.0, 0.0), translation, WellplateType::WP_6mm,
                                  IncubatorType::NS);
    return stage::WellplateCatalogue(placed).at(stage::WellplateCatalogue::model96Wells6mm);
}

/// The 96-well plate placed so that every location lies a millimetre short of rest on both axes
/// or farther (the stage refuses positive coordinates).
inline WellPlate plateFor(const Position& rest, const std::vector<Location>& locations)
{
    const WellPlate unplaced = plate96At(Position());
    double maxX = -1e9;
    double maxY = -1e9;
    for (const Location& location : locations) {
        const Position p = unplaced.convertToAbsolutePosition(location);
        maxX = std::max(maxX, p.coord(Axis::X).count());
        maxY = std::max(maxY, p.coord(Axis::Y).count());
    }
    return plate96At(Position(Distance(rest.coord(Axis::X).count() - maxX - 1e-3),
                              Distance(rest.coord(Axis::Y).count() - maxY - 1e-3), Distance(0.0)));
}

/// The 96-well plate placed so that every well up to (maxX, maxY) lies a millimetre short of rest
/// or farther on both axes, and a well's focus-margin height 100 um below rest: the stage refuses
/// positive coordinates.
inline WellPlate focusPlate(const Position& rest, int maxX, int maxY)
{
    const auto placedAt = [](const Position& translation) {
        const CoordinateSystem placed(CoordinateSystem::CayleyVector(0.0, 0.0, 0.0), translation, WellplateType::WP_6mm,
                                      IncubatorType::NS);
        return stage::WellplateCatalogue(placed).at(stage::WellplateCatalogue::model96Wells6mm);
    };
    const WellPlate unplaced = placedAt(Position());
    double x = -1e9;
    double y = -1e9;
    for (int i = 0; i <= maxX; ++i)
        for (int j = 0; j <= maxY; ++j) {
            const Position at = unplaced.convertToAbsolutePosition(
                Location(WellAddress(i, j, ""), Position(), 0, "location", "Location"));
            x = std::max(x, at.coord(Axis::X).count());
            y = std::max(y, at.coord(Axis::Y).count());
        }
    const double z =
        unplaced
            .convertToAbsolutePosition(Location(WellAddress(0, 0, ""),
                                                Position(Distance(0.0), Distance(0.0), unplaced.zFocusMargin().value()),
                                                0, "location", "Location"))
            .coord(Axis::Z)
            .count();
    return placedAt(Position(Distance(rest.coord(Axis::X).count() - x - 1e-3),
                             Distance(rest.coord(Axis::Y).count() - y - 1e-3),
                             Distance(rest.coord(Axis::Z).count() - z - 1e-4)));
}

struct BenchRequest
{
    AcquisitionSettings settings;
    FocusMap focus;
};

/// The .xvol request at path, in focus at the stage's resting height.
inline BenchRequest xvolRequest(const Position& rest, const std::filesystem::path& path)
{
    const std::vector<Location> locations{Location(WellAddress(0, 0, ""), Position(), 0, "location", "Location"),
                                          Location(WellAddress(0, 0, ""),
                                                   Position(Distance(-3e-4), Distance(0.0), Distance(0.0)), 1,
                                                   "location", "Location"),
                                          Location(WellAddress(1, 0, ""), Position(), 0, "location", "Location")};
    const ParametrizedAreaList areas(std::vector<ParametrizedArea>{
        ParametrizedArea("A1", GridScan(), 1, FluoParametersList(dapiEveryVisit()), WellAddress(0, 0, ""),
                         WellAddress(0, 0, ""), ParametrizedArea::UserAnnotations()),
        ParametrizedArea("B1", grid3x3(), 1, FluoParametersList(dapiEveryVisit()), WellAddress(1, 0, ""),
                         WellAddress(1, 0, ""), ParametrizedArea::UserAnnotations())});
    LocationList list;
    std::map<Location, FocusInfo> focus;
    for (const Location& location : locations) {
        list.push_back(location);
        FocusInfo info;
        info.z = rest.coord(Axis::Z).count();
        focus.emplace(location, info);
    }
    return {AcquisitionSettings(AcquisitionSettings::Seconds(0.2), 2, -1, "No medium", RIType(1.33), false,
                                boost::filesystem::path(path.string()), list, plateFor(rest, locations), false, areas),
            FocusMap(focus)};
}

/// The .vol request at path, of cycles cycles: no location, so where the stage stands, in the area
/// of that place; the caller knows no focus there.
inline BenchRequest volRequest(const Position& rest, const std::filesystem::path& path, int cycles = 2)
{
    const BenchRequest xvol = xvolRequest(rest, path);
    return {AcquisitionSettings(AcquisitionSettings::Seconds(0.2), cycles, -1, "No medium", RIType(1.33), false,
                                boost::filesystem::path(path.string()), LocationList(), xvol.settings.wellplate(),
                                false, ParametrizedAreaList(ParametrizedArea(FluoParametersList(dapiEveryVisit())))),
            FocusMap()};
}

/// The cycle at whose start the disconnection tests take the control unit away: three cycles are
/// done by then.
inline constexpr int lostUnitCycle = 3;

/// Ten cycles of DAPI alone (no refractive index, so no calibration) at A1 of the plate placed
/// near rest, 0.2 s apart, into the .xvol at path; in focus a millimetre below rest.
inline BenchRequest lostUnitRequest(const Position& rest, const std::filesystem::path& path)
{
    const Location a1(WellAddress(0, 0, ""), Position(), 0, "location", "Location");
    const ParametrizedAreaList areas(ParametrizedArea("A1", GridScan(), 0, FluoParametersList(dapiEveryVisit()),
                                                      WellAddress(0, 0, ""), WellAddress(0, 0, ""),
                                                      ParametrizedArea::UserAnnotations()));
    FocusInfo inFocus;
    inFocus.z = rest.coord(Axis::Z).count() - 1e-3;
    return {AcquisitionSettings(AcquisitionSettings::Seconds(0.2), 10, -1, "No medium", RIType(1.33), false,
                                boost::filesystem::path(path.string()), LocationList(a1), plateFor(rest, {a1}), false,
                                areas),
            FocusMap(std::map<Location, FocusInfo>{{a1, inFocus}})};
}

/// The cycles of lostRiRequest's run done when the offline reconstruction's test takes the control
/// unit away; two remain.
inline constexpr int lostRiCycle = 1;

/// Two tiles a tenth of a millimetre apart, towards negative X.
inline GridScan grid2x1()
{
    return GridScan(std::vector<Size2DProperty>{Size2DProperty(Distance(0.0), Distance(0.0), "pos_0", ""),
                                                Size2DProperty(Distance(-1e-4), Distance(0.0), "pos_1", "")});
}

/// Three cycles of refractive index alone over a grid of two tiles at A1 of the plate placed near
/// rest (one location, so no autofocus), two minutes apart (a unit lost after a cycle is seen long
/// before the next one), into the .xvol at path; in focus at rest.
inline BenchRequest lostRiRequest(const Position& rest, const std::filesystem::path& path)
{
    const Location a1(WellAddress(0, 0, ""), Position(), 0, "location", "Location");
    const ParametrizedAreaList areas(ParametrizedArea("A1", grid2x1(), 1, FluoParametersList(), WellAddress(0, 0, ""),
                                                      WellAddress(0, 0, ""), ParametrizedArea::UserAnnotations()));
    FocusInfo inFocus;
    inFocus.z = rest.coord(Axis::Z).count();
    return {AcquisitionSettings(AcquisitionSettings::Seconds(120.0), 3, -1, "No medium", RIType(1.33), false,
                                boost::filesystem::path(path.string()), LocationList(a1), plateFor(rest, {a1}), false,
                                areas),
            FocusMap(std::map<Location, FocusInfo>{{a1, inFocus}})};
}

/// One visit of A1 of the plate placed near rest: refractive index, DAPI and Cy5, into the .xvol at
/// path; in focus at rest.
inline BenchRequest riDapiCy5Request(const Position& rest, const std::filesystem::path& path)
{
    const Location a1(WellAddress(0, 0, ""), Position(), 0, "location", "Location");
    const FluoParametersList fluorescence(std::vector<FluoParameters>{dapiEveryVisit(), cy5EveryVisit()});
    const ParametrizedAreaList areas(ParametrizedArea("A1", GridScan(), 1, fluorescence, WellAddress(0, 0, ""),
                                                      WellAddress(0, 0, ""), ParametrizedArea::UserAnnotations()));
    FocusInfo inFocus;
    inFocus.z = rest.coord(Axis::Z).count();
    return {AcquisitionSettings(AcquisitionSettings::Seconds(0.2), 1, -1, "No medium", RIType(1.33), false,
                                boost::filesystem::path(path.string()), LocationList(a1), plateFor(rest, {a1}), false,
                                areas),
            FocusMap(std::map<Location, FocusInfo>{{a1, inFocus}})};
}

} // namespace zv::acquisition::test
