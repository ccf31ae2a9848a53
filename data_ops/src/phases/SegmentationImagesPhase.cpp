/*
 * Exports the projections, fluorescence images, masks and overlays of one segmentation result, as
 * the export settings of its populations ask. Settings are first grouped by the population whose
 * masks they use, so the rows of a mask source are read once for all the settings that share it.
 * Every row is then offered to each item of its group, which picks the kinds of image to write.
 * All reads go through one transaction, and the sequentializers and folders are shared by all
 * groups.
 */
#include "phases/SegmentationImagesPhase.h"

#include "data_ops/ImageManip.h"
#include "data_ops/LogAndThrow.h"
#include "data_ops/MaskProvider.h"
#include "data_ops/Sequentializer.h"
#include "utils/ExtractionPaths.h"

#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>

#include <definitions/ImageIdentifier.h>
#include <definitions/fluo/FluoChannel.h>
#include <foundation/FileUtils.h>
#include <framestore/processing/FrameDataUtils.h>
#include <zvtools/Exception.h>
#include <zvtools/timings/ProgressTimings.h>

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zv::data_ops {

namespace {

// One export setting together with the population it belongs to. A population with two settings
// yields two items.
struct ExportItem
{
    storage::PopulationEntry population;
    storage::ImageExportSettingsEntry settings;
};

/// (result id, population id) of the masks a group exports.
using MaskSource = std::pair<storage::ResultId, storage::PopulationId>;

/// Creates its folder the first time it is asked to.
class LazyFolder
{
public:
    explicit LazyFolder(boost::filesystem::path folder) : m_folder(std::move(folder)) {}
    const boost::filesystem::path& get()
    {
        if (!m_created) {
            // The flag is set after the call, so a creation that throws is tried again on the next
            // request.
            createDir(m_folder);
            m_created = true;
        }
        return m_folder;
    }

private:
    boost::filesystem::path m_folder;
    bool m_created = false;
};

} // namespace

SegmentationImagesPhase::SegmentationImagesPhase(const boost::filesystem::path& mipsFolder,
                                                 const boost::filesystem::path& fluoFolder,
                                                 const boost::filesystem::path& masksFolder,
                                                 const boost::filesystem::path& overlaysFolder,
                                                 const storage::SegmentationStorage& storage,
                                                 storage::ResultId resultId, const std::string& resultName)
    : m_mipsFolder(mipsFolder), m_fluoFolder(fluoFolder), m_masksFolder(masksFolder), m_overlaysFolder(overlaysFolder),
      m_storage(storage), m_resultId(resultId), m_resultName(resultName)
{
}

std::string SegmentationImagesPhase::name()
{
    return "Images Phase - Extracting MIPs and Masks from .seg to respective folders";
}

void SegmentationImagesPhase::procedureImpl()
{
    const std::shared_ptr<storage::SegmentationReadTransaction> transaction = m_storage.readTransaction();

    std::map<MaskSource, std::vector<ExportItem>> groups;
    for (const storage::PopulationEntry& population : transaction->getPopulations(m_resultId, false)) {
        for (const storage::ImageExportSettingsEntry& settings :
             transaction->getImagesExportSettings(m_resultId, population.id)) {
            // A filtering setting takes its masks from the result and population it names; without
            // one, a population is its own source. If population 5 filters by population 3 of this
            // result, both land in the group of population 3.
            const MaskSource source = settings.filtering ? MaskSource(storage::ResultId(settings.filtering->first),
                                                                      storage::PopulationId(settings.filtering->second))
                                                         : MaskSource(m_resultId, population.id);
            groups[source].push_back({population, settings});
        }
    }

    // These live outside the group loop, so one stack can receive pages from several rows and
    // groups.
    Sequentializer mips(false, true);
    Sequentializer fluos(false, true);
    Sequentializer masks(false, true);
    Sequentializer overlays(false, true);
    LazyFolder mipsFolder(m_mipsFolder);
    LazyFolder fluoFolder(m_fluoFolder);
    LazyFolder masksFolder(m_masksFolder);
    LazyFolder overlaysFolder(m_overlaysFolder);

    ProgressTimings timings;
    const ProgressTimings::Step step = timings.addStep();
    // Progress is counted in mask rows, not in files: a group with 10 masks and 2 items adds 10,
    // because the items are handled inside the row loop.
    std::size_t remaining = 0;
    for (const auto& [source, items] : groups)
        remaining += static_cast<std::size_t>(transaction->countMasks(source.first, source.second));
    // The callback cuts the percentage to a whole number, so 42.9 is emitted as 42.
    const std::shared_ptr<ProgressTimings::ProgressReporter> reporter = timings.startReporting(
        {{step, remaining}},
        [this](double percent, ProgressTimings::Seconds left) {
            emit progress(static_cast<int>(percent), left.count());
        },
        std::chrono::seconds(1));

    // Population names go into mask and overlay names when more than one item exists, whether in
    // one group or spread over several. A single item keeps the plain "_mask" and "_overlay"
    // endings; otherwise a population called Live gives "_mask_Live".
    const bool severalNames = groups.size() > 1;
    // The population whose rows write the projections and fluorescence images. These are named by
    // result, location and cycle but not by population, so rows of other populations would repeat
    // them under the same names.
    std::optional<storage::PopulationId> mipOwner;
    for (const auto& [source, items] : groups) {
        const bool namedByPopulation = severalNames || items.size() > 1;
        for (const storage::MipMaskEntry& row : transaction->getMipsAndMasks(source.first, source.second)) {
            // This break leaves just the rows of the current group; the check after the row loop
            // ends the walk over the groups.
            if (isCancelled()) {
                future().reportCanceled();
                break;
            }
            for (const ExportItem& item : items) {
                // Only std::out_of_range is turned into the population message below; other
                // exceptions leave the method as they are.
                try {
                    std::string maskSuffix = "_mask";
                    std::string overlaySuffix = "_overlay";
                    if (namedByPopulation) {
                        maskSuffix += "_" + item.population.name;
                        overlaySuffix += "_" + item.population.name;
                    }
                    const ImageIdentifier id(row.cycle, row.location.location, -1,
                                             {ContentType::MIP, FluoChannel::INVALID});
                    const std::string base = framedata::utils::makeUniqueNameForExport(id, m_resultName, false, false);
                    if (item.settings.exportMips) {
                        // Both folders are requested before the owner is checked, so exporting
                        // projections creates the fluorescence folder even when no frame has such
                        // an image.
                        const boost::filesystem::path& mipTarget = mipsFolder.get();
                        const boost::filesystem::path& fluoTarget = fluoFolder.get();
                        // The first row exported with projections decides the owner for all
                        // groups. If it belongs to population 3, later rows of population 5 write
                        // no projection or fluorescence image.
                        if (!mipOwner)
                            mipOwner = row.populationId;
                        if (row.populationId == *mipOwner) {
                            mips.addFrame(row.mip, mipTarget / safePathComponent(base + "_MIP.tiff"));
                            for (const framedata::FluoImage& fluo :
                                 transaction->getFluoImages(row.location.location, row.cycle)) {
                                // Goes from the stored channel text to the enum and on to the
                                // display name, the same spelling the overlay export of the
                                // archive puts in its file names.
                                const std::string channel = fluoChannelDisplayName(
                                    fluoChannelFromString(fluo.annotations().params().channel().value()));
                                fluos.addImage(fluo, fluoTarget / safePathComponent(base + "_" + channel + ".tiff"));
                            }
                        }
                    }
                    if (item.settings.exportMasks)
                        masks.addMask(*row.mask, masksFolder.get() / safePathComponent(base + maskSuffix + ".tiff"));
                    if (item.settings.exportOverlays) {
                        // The overlay shows the masks of the source, so its colours are looked up
                        // for the source's population and result, not for the item's.
                        const image_manip::ColorList colors =
                            transaction->getColormap(source.second, source.first).colors();
                        QImage image = image_manip::createOverlay(row.mip, *row.mask, colors);
                        // For a population filtered by another, the item's own mask is drawn as a
                        // contour on top, in its own colours, and the source's name is added to
                        // the file name. Population Live filtered by Cells ends in
                        // "_overlay_Live_Cells", or in "_overlay_Cells" if it is the only item.
                        if (source.second != item.population.id) {
                            const auto own = getOrGenerateMask(transaction, m_resultId, item.population.id,
                                                               row.location.location, row.cycle);
                            // Draws into the image itself, so it has to run before the image is
                            // handed to the sequentializer.
                            image_manip::addMaskContour(
                                image, *own, transaction->getColormap(item.population.id, m_resultId).colors());
                            overlaySuffix += "_" + transaction->getPopulation(source.first, source.second, false).name;
                        }
                        overlays.addColorImage(image, overlaysFolder.get()
                                                          / safePathComponent(base + overlaySuffix + ".tiff"));
                    }
                } catch (const std::out_of_range&) {
                    // A population the file does not know: the extraction fails rather than
                    // reporting success with files missing.
                    const std::string message =
                        "Couldn't find population with id " + std::to_string(row.populationId.value()) + ".";
                    logAndThrow<RuntimeError>(ZV_HERE, message);
                }
            }
            // Counts a row once all its items are done. The count is unsigned, so the test keeps
            // it at 0 should more rows arrive than were counted; a plain decrement would wrap to a
            // huge number.
            reporter->updateRemainingSize(step, remaining > 0 ? --remaining : 0);
        }
        if (isCancelled())
            break;
    }
    // Reached after a cancellation as well, since both breaks lead here: reporting stops and the
    // pages already added are still finished.
    reporter->stop();
    mips.finish();
    masks.finish();
    overlays.finish();
}

} // namespace zv::data_ops
