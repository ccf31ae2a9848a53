/*
 * Picks the fluorescence tiles out of the archive's contents and hands them, with the acquisition
 * areas and two callbacks, to stitchMultipleGridscans. The first callback starts the read of a
 * tile, the second converts the preview it yields into a fluorescence image. The Sequentializer
 * takes the output and is finished last.
 */
#include "phases/StitchFluoPhase.h"

#include "data_ops/ImageOrders.h"
#include "data_ops/Sequentializer.h"
#include "data_ops/StitchMultipleGridscans.h"

#include <storage/utils/ImageConversions.h>
#include <storage/xvol_files/AsyncXvolArchive.h>

#include <definitions/FrameIdentifier.h>

namespace zv::data_ops {

StitchFluoPhase::StitchFluoPhase(const boost::filesystem::path& outputFolder, const storage::AsyncXvolArchive& archive)
    : m_outputFolder(outputFolder), m_archive(archive)
{
}

std::string StitchFluoPhase::name()
{
    return "Stitch Phase - Stitching fluo images from .xvol and exporting to stitched fluo folder";
}

void StitchFluoPhase::procedureImpl()
{
    const acquisition::ParametrizedAreaList areas = m_archive.index().setupMetadata().acquisitionSettings().areas();
    GridTileSet tiles;
    for (const ImageIdentifier& id : m_archive.allAvailableContents()) {
        // Contents with a negative index are left out, so only indexed images become tiles.
        if (id.content.first == ContentType::Fluo && id.index >= 0)
            tiles.insert(id);
    }
    Sequentializer sequentializer(true, true);
    stitchMultipleGridscans(
        tiles, areas, m_outputFolder, sequentializer,
        [this](const ImageIdentifier& id) {
            return m_archive.fluoPreview(FrameIdentifier(id.cycle, id.location, id.index), id.content.second);
        },
        [](const storage::AsyncXvolArchive::Preview& preview) { return storage::asFluoImage(preview); });
    // Comes after stitching has returned, when no further pages will be added.
    sequentializer.finish();
}

} // namespace zv::data_ops
