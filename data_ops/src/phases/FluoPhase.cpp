/*
 * Writes the fluorescence previews of an open archive as TIFF stacks. The identifiers are gathered
 * first, then each image is read, converted, named by its area and passed to one sequentializer,
 * which is finished after the loop. The loop waits for a read before it starts the next, and a zv
 * Exception from one image is logged without ending the walk.
 */
#include "phases/FluoPhase.h"

#include "data_ops/ImageOrders.h"
#include "data_ops/LogAndThrow.h"
#include "data_ops/Sequentializer.h"
#include "phases/AreaLookup.h"

#include <storage/utils/ImageConversions.h>
#include <storage/xvol_files/AsyncXvolArchive.h>

#include <definitions/FrameIdentifier.h>
#include <foundation/FileUtils.h>
#include <framestore/processing/FrameDataUtils.h>
#include <zvtools/Exception.h>

namespace zv::data_ops {

FluoPhase::FluoPhase(const boost::filesystem::path& outputFolder, const storage::AsyncXvolArchive& archive)
    : m_outputFolder(outputFolder), m_archive(archive)
{
}

std::string FluoPhase::name()
{
    return "Fluo Phase - Extracting Fluos from .vols to Fluo folder";
}

void FluoPhase::procedureImpl()
{
    // Gathering first shows whether there is any work: an archive without fluorescence creates no
    // output folder.
    SingleImageSet work;
    for (const ImageIdentifier& id : m_archive.allAvailableContents()) {
        if (id.content.first == ContentType::Fluo)
            work.insert(id);
    }
    const acquisition::ParametrizedAreaList areas = m_archive.index().setupMetadata().acquisitionSettings().areas();
    if (!work.empty())
        createDir(m_outputFolder);
    // Every file stays open until the end: the channels of one frame alternate.
    Sequentializer sequentializer(false, false);
    for (const ImageIdentifier& id : work) {
        // Leaves the loop rather than the method, so finish() below still runs for the pages added
        // so far.
        if (isCancelled()) {
            opsLog()->info("{}:{} Fluo extraction cancelled", ZV_HERE);
            break;
        }
        try {
            QFuture<storage::AsyncXvolArchive::Preview> read =
                m_archive.fluoPreview(FrameIdentifier(id.cycle, id.location, id.index), id.content.second);
            // Blocks until the read is done; an exception stored in the future is rethrown in this
            // thread, inside the try.
            read.waitForFinished();
            const framedata::FluoImage image = storage::asFluoImage(read.result());
            // A preview that does not convert has been logged by the conversion: it has no page.
            if (image.data() == nullptr)
                continue;
            const std::string file =
                framedata::utils::makeUniqueNameForExport(id, areaOf(areas, id.location).areaName().value(), true, true)
                + ".tiff";
            sequentializer.addImage(image, m_outputFolder / file);
        } catch (const Exception& e) {
            opsLog()->error("{}:{} Extracting Fluo failed with error message: {}", ZV_HERE, e.what());
        }
    }
    sequentializer.finish();
}

} // namespace zv::data_ops
