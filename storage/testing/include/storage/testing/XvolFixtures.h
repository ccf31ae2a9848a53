#pragma once

// Multi-location experiments for the xvol tests: locations, areas with grid scans, the index of
// an experiment, maximum projections and previews with known content.

#include "storage/testing/VolArchiveFixtures.h"

#include <storage/xvol_files/index/AssayIndex.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellPlate.h>
#include <framestore/FrameKinds.h>
#include <framestore/annotations/RIPlane.h>

#include <QImage>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zv::test {

/// The location number n of the well at column x, row y (B3 is x 1, y 2).
inline Location locationAt(int x, int y, int n)
{
    return Location(WellAddress(x, y, ""), Position(), n, "location", "Location");
}

/// A grid scan of count tiles.
inline acquisition::GridScan gridOf(int count)
{
    std::vector<Size2DProperty> tiles;
    for (int i = 0; i < count; ++i)
        tiles.emplace_back(Distance(1e-4 * i), Distance(0.0), "pos_" + std::to_string(i), "");
    return acquisition::GridScan(tiles);
}

/// An area over the wells from (x0, y0) to (x1, y1) with a grid scan of positions tiles.
inline acquisition::ParametrizedArea areaOf(int x0, int y0, int x1, int y1, int positions)
{
    return acquisition::ParametrizedArea("area", gridOf(positions), 1, FluoParametersList(), WellAddress(x0, y0, ""),
                                         WellAddress(x1, y1, ""), acquisition::ParametrizedArea::UserAnnotations());
}

inline AcquisitionSettings xvolSettings(const std::vector<Location>& locations,
                                        const std::vector<acquisition::ParametrizedArea>& areas)
{
    LocationList list;
    for (const Location& location : locations)
        list.push_back(location);
    return AcquisitionSettings(Seconds(2.0), 3, -1, "water", RIType(1.33), false, "/data/run.xvol", list, WellPlate(),
                               false, acquisition::ParametrizedAreaList(areas));
}

inline AlgorithmSettings xvolAlgorithm()
{
    return AlgorithmSettings(makeDefaultReconstructionData(), makeDefaultReconstructionSettings(),
                             makeDefaultRegularizationSettings(), MipSettings(3, 90));
}

inline storage::AssayIndex assayIndex(const AcquisitionSettings& settings,
                                      const storage::VolMetaDataList& vols = storage::VolMetaDataList())
{
    return storage::AssayIndex(MicroscopeDescription("ZV09", "S-17", "2.1", 4), SetupMetadata(settings, "Set-up"),
                               xvolAlgorithm(), HardwareAutofocusSettings(), vols, acquisition::PauseInformationList(),
                               false);
}

/// Locations B3 #0 and B3 #1 (one area of the B column without grid scan) and C5 #0 (an area
/// with a grid scan of gridPositions tiles).
inline AcquisitionSettings threeLocations(int gridPositions = 1)
{
    return xvolSettings({locationAt(1, 2, 0), locationAt(1, 2, 1), locationAt(2, 4, 0)},
                        {areaOf(1, 0, 1, 7, 1), areaOf(2, 0, 2, 7, gridPositions)});
}

/// A projection of rows x columns of the frame at (location, index, cycle), its values a ramp
/// with an offset, its RI range 1.33 to 1.45.
inline framedata::RIPlane projection(const Location& location, int index, int cycle, Seconds time, int rows = 6,
                                     int columns = 8, float offset = 0.0f)
{
    const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    auto data = std::make_unique<float[]>(count);
    for (std::size_t i = 0; i < count; ++i)
        data[i] = 1.33f + offset + 0.0017f * static_cast<float>(i % 71);
    const annotations::RIVol volume(annotations::RIVol::VoxelSize(Distance(1e-7), Distance(1e-7), Distance(2e-7)), 1,
                                    "water", RIType(1.33), RIType(1.33), RIType(1.45), false, false, 90, 100.0,
                                    annotations::Annotations(time, location, index, cycle));
    return framedata::RIPlane({rows, columns}, std::move(data), annotations::RIPlane(volume, 0));
}

/// An 8-bit grey picture with a pattern that depends on seed, and its annotations.
inline std::pair<QImage, annotations::Annotations> preview(const Location& location, int index, int cycle, Seconds time,
                                                           int seed = 0, int width = 10, int height = 7)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.scanLine(y)[x] = static_cast<uchar>((x * 13 + y * 29 + seed * 7) % 256);
    }
    return {image, annotations::Annotations(time, location, index, cycle)};
}

} // namespace zv::test
