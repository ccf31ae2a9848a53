/*
 * Writes the maximum projections of an open archive, corrected for the curvature of the well
 * plate, as TIFF stacks. Reading and writing have separate handlers because their failures count
 * differently: a read error drops one image, while a write error is remembered and thrown after
 * the loop and the final finish().
 */
#include "phases/MipPhase.h"

#include "data_ops/CurvatureCorrector.h"
#include "data_ops/ImageOrders.h"
#include "data_ops/LogAndThrow.h"
#include "data_ops/Sequentializer.h"
#include "phases/AreaLookup.h"

#include <storage/xvol_files/AsyncXvolArchive.h>

#include <definitions/FrameIdentifier.h>
#include <foundation/FileUtils.h>
#include <framestore/processing/FrameDataUtils.h>
#include <zvtools/Exception.h>

#include <optional>

namespace zv::data_ops {

MipPhase::MipPhase(const boost::filesystem::path& outputFolder, const storage::AsyncXvolArchive& archive)
    : m_outputFolder(outputFolder), m_archive(archive)
{
}

std::string MipPhase::name()
{
    return "MIP Phase - Extracting MIPs from .xvol to MIP folder";
}

void MipPhase::procedureImpl()
{
    SingleImageSet work;
    for (const ImageIdentifier& id : m_archive.allAvailableArrays()) {
        if (id.content.first == ContentType::MIP)
            work.insert(id);
    }
    // Kept in a local for the whole method, because areas and plate may refer into it.
    const AcquisitionSettings settings = m_archive.index().setupMetadata().acquisitionSettings();
    const acquisition::ParametrizedAreaList& areas = settings.areas();
    const WellPlate& plate = settings.wellplate();
    if (!work.empty())
        createDir(m_outputFolder);
    Sequentializer sequentializer(true, false);
    // A projection that cannot be read is left out; one that cannot be written (a full disk) fails
    // the phase with its text, once the others have been tried.
    std::string failure;
    // Logs every failure but keeps the text of the first. If images 2 and 5 both fail to write,
    // the log shows both and the phase ends with the message of image 2.
    const auto writeFailed = [&](const std::exception& e) {
        opsLog()->error("{}:{} Extracting MIP failed with error message: {}", ZV_HERE, e.what());
        if (failure.empty())
            failure = "Writing the maximum projections into " + m_outputFolder.string() + " failed: " + e.what();
    };
    for (const ImageIdentifier& id : work) {
        if (isCancelled()) {
            opsLog()->info("{}:{} MIP extraction cancelled", ZV_HERE);
            break;
        }
        // Declared outside the try so that the plane outlives it. The read handler continues with
        // the next image, so the dereference below is reached only with a value set.
        std::optional<framedata::RIPlane> corrected;
        try {
            QFuture<framedata::RIPlane> read = m_archive.maxProj(FrameIdentifier(id.cycle, id.location, id.index));
            read.waitForFinished();
            corrected = correctCurvatureIfNeeded(read.result(), plate);
        } catch (const Exception& e) {
            opsLog()->error("{}:{} Extracting MIP failed with error message: {}", ZV_HERE, e.what());
            continue;
        }
        // Sits outside both try blocks, so the std::out_of_range of a location without an area
        // leaves the phase instead of being logged as a failed image.
        const std::string file =
            framedata::utils::makeUniqueNameForExport(id, areaOf(areas, id.location).areaName().value(), true, true)
            + ".tiff";
        try {
            sequentializer.addFrame(*corrected, m_outputFolder / file);
        } catch (const Exception& e) {
            writeFailed(e);
        }
    }
    // Finishing can fail too, and goes through the same handler. This also runs after a
    // cancellation, which only breaks the loop.
    try {
        sequentializer.finish();
    } catch (const Exception& e) {
        writeFailed(e);
    }
    if (!failure.empty())
        logAndThrow<RuntimeError>(ZV_HERE, failure);
}

} // namespace zv::data_ops
