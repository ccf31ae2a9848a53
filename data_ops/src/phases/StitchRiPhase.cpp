/*
 * Stitches the maximum projections of the archive's grid scans. The projection tiles go to
 * stitchMultipleGridscans with one callback that starts the read of a tile and one that corrects
 * its curvature for the well plate in use. The Sequentializer is finished once all grids are
 * through.
 */
#include "phases/StitchRiPhase.h"

#include "data_ops/CurvatureCorrector.h"
#include "data_ops/ImageOrders.h"
#include "data_ops/Sequentializer.h"
#include "data_ops/StitchMultipleGridscans.h"

#include <storage/xvol_files/AsyncXvolArchive.h>

#include <definitions/FrameIdentifier.h>

namespace zv::data_ops {

StitchRiPhase::StitchRiPhase(const boost::filesystem::path& outputFolder, const storage::AsyncXvolArchive& archive)
    : m_outputFolder(outputFolder), m_archive(archive)
{
}

std::string StitchRiPhase::name()
{
    return "Stitch Phase - Stitching MIPs from .xvol and exporting to stitched MIP folder";
}

void StitchRiPhase::procedureImpl()
{
    const AcquisitionSettings settings = m_archive.index().setupMetadata().acquisitionSettings();
    // Kept in a local because the correction callback refers to it for every tile. Plates with a
    // well radius of 3.3 or 3.6 mm get a reference image subtracted; for others the tile passes
    // through unchanged.
    const WellPlate plate = settings.wellplate();
    GridTileSet tiles;
    for (const ImageIdentifier& id : m_archive.allAvailableArrays()) {
        // Projections with a negative index are not taken as tiles.
        if (id.content.first == ContentType::MIP && id.index >= 0)
            tiles.insert(id);
    }
    Sequentializer sequentializer(true, true);
    stitchMultipleGridscans(
        tiles, settings.areas(), m_outputFolder, sequentializer,
        [this](const ImageIdentifier& id) {
            return m_archive.maxProj(FrameIdentifier(id.cycle, id.location, id.index));
        },
        [&plate](const framedata::RIPlane& tile) { return correctCurvatureIfNeeded(tile, plate); });
    sequentializer.finish();
}

} // namespace zv::data_ops
