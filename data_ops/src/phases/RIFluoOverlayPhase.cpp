/*
 * Draws fluorescence images over the curvature-corrected projection of their frame and writes the
 * results as colour stacks. A first pass groups the fluorescence identifiers by frame in a sorted
 * map, and a second walks that map, reading the projection once per frame and reusing it for its
 * overlays. The sort order carries the design: it keeps the cycles of one tile together, which
 * lets the sequentializer be cleared whenever the tile changes.
 */
#include "phases/RIFluoOverlayPhase.h"

#include "data_ops/CurvatureCorrector.h"
#include "data_ops/ImageManip.h"
#include "data_ops/LogAndThrow.h"
#include "data_ops/Sequentializer.h"
#include "phases/AreaLookup.h"

#include <storage/utils/ImageConversions.h>
#include <storage/xvol_files/AsyncXvolArchive.h>

#include <definitions/FrameIdentifier.h>
#include <foundation/FileUtils.h>
#include <framestore/processing/FrameDataUtils.h>

#include <QException>

#include <map>
#include <string>
#include <vector>

namespace zv::data_ops {

namespace {

/// Location, then grid-scan index, then cycle.
struct CompareFrames
{
    // Cycle is compared last so that the time points of a tile are neighbours: at one location,
    // tiles 0 and 1 with cycles 0 and 1 come out as tile 0 cycle 0, tile 0 cycle 1, tile 1 cycle
    // 0, tile 1 cycle 1. Locations count as equal when neither is less than the other.
    bool operator()(const FrameIdentifier& a, const FrameIdentifier& b) const
    {
        if (a.location < b.location)
            return true;
        if (b.location < a.location)
            return false;
        if (a.index != b.index)
            return a.index < b.index;
        return a.cycle < b.cycle;
    }
};

// What one frame needs for its overlays. The projection identifier serves to build file names; the
// pixels are read through the map's key.
struct FrameEntry
{
    ImageIdentifier projection;
    std::vector<ImageIdentifier> fluorescence;
};

} // namespace

RIFluoOverlayPhase::RIFluoOverlayPhase(const boost::filesystem::path& outputFolder,
                                       const storage::AsyncXvolArchive& archive)
    : m_outputFolder(outputFolder), m_archive(archive)
{
}

std::string RIFluoOverlayPhase::name()
{
    return "RI Fluo-Overlay Phase - Extracting Fluo and MIP and creating overlays.";
}

void RIFluoOverlayPhase::procedureImpl()
{
    std::map<FrameIdentifier, FrameEntry, CompareFrames> frames;
    for (const ImageIdentifier& id : m_archive.allAvailableContents()) {
        if (id.content.first != ContentType::Fluo)
            continue;
        const FrameIdentifier frame(id.cycle, id.location, id.index);
        auto found = frames.find(frame);
        if (found == frames.end()) {
            const ImageIdentifier projection(frame,
                                             ImageIdentifier::Content(ContentType::MIP, static_cast<FluoChannel>(4)));
            found = frames.emplace(frame, FrameEntry{projection, {}}).first;
        }
        // The order of arrival is kept, and it sets the order of the channel names in the combined
        // file's name.
        found->second.fluorescence.push_back(id);
    }
    // Without fluorescence there is nothing to overlay, so no folder is created, even if the
    // archive holds projections.
    if (frames.empty())
        return;
    createDir(m_outputFolder);
    const AcquisitionSettings settings = m_archive.index().setupMetadata().acquisitionSettings();
    const acquisition::ParametrizedAreaList& areas = settings.areas();
    const WellPlate& plate = settings.wellplate();
    Sequentializer sequentializer(false, false);

    // Appends the display name of each given channel: for channels A and B the name ends in
    // "_A_B.tiff", for A alone in "_A.tiff".
    const auto pathFor = [&](const ImageIdentifier& projection, const std::vector<ImageIdentifier>& fluorescence) {
        std::string suffix;
        for (const ImageIdentifier& id : fluorescence)
            suffix += "_" + fluoChannelDisplayName(id.content.second);
        return m_outputFolder
               / (framedata::utils::makeUniqueNameForExport(
                      projection, areaOf(areas, projection.location).areaName().value(), true, true)
                  + suffix + ".tiff");
    };

    // Points at a key of the map, which stays valid because the map is not changed during the
    // walk.
    const FrameIdentifier* previous = nullptr;
    for (const auto& [frame, entry] : frames) {
        if (isCancelled()) {
            opsLog()->info("{}:{} RI/Fluo overlays cancelled", ZV_HERE);
            break;
        }
        // The walk has moved to another location or grid index, and the sort order means it does
        // not come back to the tile it left.
        if (previous && (previous->location.quickID() != frame.location.quickID() || previous->index != frame.index))
            sequentializer.clear();
        previous = &frame;
        try {
            QFuture<framedata::RIPlane> read = m_archive.maxProj(frame);
            read.waitForFinished();
            const framedata::RIPlane projection = correctCurvatureIfNeeded(read.result(), plate);
            std::vector<framedata::FluoImage> images;
            for (const ImageIdentifier& id : entry.fluorescence) {
                QFuture<storage::AsyncXvolArchive::Preview> preview = m_archive.fluoPreview(frame, id.content.second);
                preview.waitForFinished();
                images.push_back(storage::asFluoImage(preview.result()));
                // Added as soon as its channel is read. If a later channel of the frame fails,
                // this page stays and the combined overlay is skipped.
                sequentializer.addColorImage(image_manip::createFluoOverlay(projection, {images.back()}),
                                             pathFor(entry.projection, {id}));
            }
            // With a single channel the combined overlay would have the same content and the same
            // path as the one just added.
            if (images.size() >= 2) {
                sequentializer.addColorImage(image_manip::createFluoOverlay(projection, images),
                                             pathFor(entry.projection, entry.fluorescence));
            }
        } catch (const QException& e) {
            opsLog()->error("{}:{} Creating MIP-Fluo overlays failed with error message: {}", ZV_HERE, e.what());
        }
    }
    // Covers the last tile, which no later frame follows, and the tile in progress when the walk
    // was cancelled.
    sequentializer.clear();
}

} // namespace zv::data_ops
