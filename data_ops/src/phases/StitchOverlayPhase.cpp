/*
 * Draws each page of the stitched fluorescence stacks over the matching page of the same well's
 * projection stack. File names supply the well and channel, and these select an image in the
 * archive whose annotations give the location and the firing interval. The interval turns page
 * numbers into cycles, and the cycle then picks the projection page. Pixels come from the stitched
 * files, while the archive is read only for metadata. The overlays go through one Sequentializer,
 * which is finished after the last stack.
 */
#include "phases/StitchOverlayPhase.h"

#include "data_ops/FileLoader.h"
#include "data_ops/ImageManip.h"
#include "data_ops/LogAndThrow.h"
#include "data_ops/Sequentializer.h"
#include "phases/AreaLookup.h"

#include <storage/utils/ImageConversions.h>
#include <storage/xvol_files/AsyncXvolArchive.h>

#include <definitions/FrameIdentifier.h>
#include <definitions/stage/Position.h>
#include <framestore/processing/FrameDataUtils.h>
#include <zvtools/Exception.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv::data_ops {

namespace fs = boost::filesystem;

namespace {

const std::string STITCHED_SUFFIX = "_stitched.tiff";
// Compared with file stems, so it carries no ".tiff", unlike the suffix above.
const std::string MIP_STITCHED_STEM = "RI_MIP_stitched";

struct StitchedName
{
    WellAddress well;
    FluoChannel channel;
};

/// "<area>_well<name>[...]_<channel>_stitched": the well and the channel ("RI" anywhere: the
/// projection's).
StitchedName parseStitchedName(const std::string& stem)
{
    // Parts are addressed by position: "area_wellB2_X_stitched" splits into "area", "wellB2", "X"
    // and "stitched", so the well is part 1 and the channel part 2.
    std::vector<std::string> parts;
    boost::algorithm::split(parts, stem, [](char c) { return c == '_'; });
    // Starts at 1 so that an area name containing "loc" does not count as a location.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].find("loc") != std::string::npos)
            logAndThrow<RuntimeError>(ZV_HERE, "Multi location is not support for StitchOverlayPhase.");
    }
    if (parts.size() < 3 || !boost::algorithm::starts_with(parts[1], "well"))
        logAndThrow<RuntimeError>(ZV_HERE, "Not the name of a stitched stack: " + stem);
    // Drops the four letters of "well", which the check above has established: "wellB2" leaves
    // "B2".
    const WellAddress well = wellAddressFromString(parts[1].substr(4));
    const bool projection = std::find(parts.begin(), parts.end(), "RI") != parts.end();
    return StitchedName{well, projection ? static_cast<FluoChannel>(4) : fluoChannelFromDisplayName(parts[2])};
}

// Compares both plate coordinates and nothing else, so images from different locations of one well
// count as the same well.
bool sameWell(const WellAddress& a, const WellAddress& b)
{
    return a.x().value() == b.x().value() && a.y().value() == b.y().value();
}

/// The stitched stacks of the folder: regular files only, never what a link points to.
std::vector<fs::path> stitchedFiles(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        // symlink_status describes the entry itself and does not follow it, so a link is skipped
        // even when it points to a regular file.
        if (entry.symlink_status().type() != fs::regular_file)
            continue;
        if (boost::algorithm::ends_with(entry.path().filename().string(), STITCHED_SUFFIX))
            files.push_back(entry.path());
    }
    // Directory iteration has no defined order; sorting makes the processing order, and the choice
    // among several matching files, repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

StitchOverlayPhase::StitchOverlayPhase(const fs::path& outputFolder, const storage::AsyncXvolArchive& archive)
    : m_outputFolder(outputFolder), m_archive(archive)
{
}

std::string StitchOverlayPhase::name()
{
    return "Stitch Overlay Phase - Compute RI/Fluo overlays from stitched images in stitched folder";
}

void StitchOverlayPhase::procedureImpl()
{
    // Without the folder there is nothing to overlay, so the phase ends quietly instead of
    // failing.
    if (!fs::exists(m_outputFolder))
        return;
    Sequentializer sequentializer(true, false);
    const acquisition::ParametrizedAreaList areas = m_archive.index().setupMetadata().acquisitionSettings().areas();
    // Listed once, before any overlay is written. Overlay names end in the same suffix, so listing
    // again later would pick up this run's own output.
    const std::vector<fs::path> files = stitchedFiles(m_outputFolder);
    std::vector<fs::path> fluoStacks;
    for (const fs::path& file : files) {
        if (!boost::algorithm::ends_with(file.stem().string(), MIP_STITCHED_STEM))
            fluoStacks.push_back(file);
    }

    for (const fs::path& stack : fluoStacks) {
        const StitchedName parsed = parseStitchedName(stack.stem().string());
        const auto [pixels, shape] = file_loader::loadFluoTiffStack(stack);

        std::optional<FluoAnnotations> fluoAnnotations;
        // The first image of the same well and channel is enough: a single preview is read, and
        // its annotations serve every page of the stack.
        for (const ImageIdentifier& id : m_archive.allAvailableContents()) {
            if (id.content.first != ContentType::Fluo || !sameWell(id.location.well(), parsed.well)
                || id.content.second != parsed.channel)
                continue;
            QFuture<storage::AsyncXvolArchive::Preview> read =
                m_archive.fluoPreview(FrameIdentifier(id.cycle, id.location, id.index), id.content.second);
            read.waitForFinished();
            fluoAnnotations = storage::asFluoImage(read.result()).annotations();
            break;
        }
        if (!fluoAnnotations)
            logAndThrow<RuntimeError>(ZV_HERE, "Impossible to get Fluo info from metadata");

        // Pages by cycle: the first page is cycle 0, then one every fire_each cycles from cycle 1.
        const int fireEach = fluoAnnotations->params().fireEach().value();
        // Fluorescence pages hold one byte per pixel, so this is both the pixel count and the byte
        // count. The factors are widened first to keep the product out of int range limits.
        const std::size_t pageSize = static_cast<std::size_t>(shape[1]) * static_cast<std::size_t>(shape[2]);
        std::map<int, framedata::FluoImage> pages;
        for (int i = 0; i < shape[0]; ++i) {
            // With a fire_each of 3, pages 0, 1, 2 and 3 belong to cycles 0, 1, 4 and 7; with 1,
            // the page number equals the cycle.
            const int cycle = i == 0 ? 0 : fireEach * (i - 1) + 1;
            // Each image takes ownership of its pixels, so every page is copied out of the stack
            // into a buffer of its own.
            auto data = std::make_unique<unsigned char[]>(pageSize);
            std::memcpy(data.get(), pixels.get() + static_cast<std::size_t>(i) * pageSize, pageSize);
            pages.emplace(cycle, framedata::FluoImage({shape[1], shape[2]}, std::move(data), *fluoAnnotations));
        }

        const Location& location = fluoAnnotations->location();
        const std::string wellName = location.well().wellName();
        // Searches the full list, since the projection stacks were filtered out of fluoStacks. For
        // well B2 the stem has to end in "B2_RI_MIP_stitched".
        const auto mip = std::find_if(files.begin(), files.end(), [&wellName](const fs::path& file) {
            return boost::algorithm::ends_with(file.stem().string(), wellName + "_" + MIP_STITCHED_STEM);
        });
        std::optional<annotations::RIPlane> mipAnnotations;
        // Stays empty when no projection stack was found; the loop below tests for that before it
        // looks at the shape or the pixels.
        std::pair<std::unique_ptr<const float[]>, std::array<int, 3>> mipStack;
        if (mip != files.end())
            mipStack = file_loader::loadTiffStack(*mip);
        for (const auto& [cycle, image] : pages) {
            // A projection stack shorter than the cycle is reported as a missing page.
            if (mip == files.end() || cycle >= mipStack.second[0]) {
                logAndThrow<RuntimeError>(ZV_HERE, "Couldn't find associated MIP stitch image for " + wellName
                                                       + " in cycle " + std::to_string(cycle));
            }
            // Read for the first page only and then reused for the other pages of this stack. The
            // next stack starts again, as it may belong to another well.
            if (!mipAnnotations) {
                for (const ImageIdentifier& id : m_archive.allAvailableArrays()) {
                    if (id.content.first != ContentType::MIP || id.index < 0
                        || !sameWell(id.location.well(), parsed.well))
                        continue;
                    QFuture<framedata::RIPlane> read =
                        m_archive.maxProj(FrameIdentifier(id.cycle, id.location, id.index));
                    read.waitForFinished();
                    mipAnnotations = read.result().annotations();
                    break;
                }
                if (!mipAnnotations)
                    logAndThrow<RuntimeError>(ZV_HERE, "Impossible to get MIP info from metadata");
            }
            const std::size_t planeSize =
                static_cast<std::size_t>(mipStack.second[1]) * static_cast<std::size_t>(mipStack.second[2]);
            auto plane = std::make_unique<float[]>(planeSize);
            // The projection stack is indexed by cycle directly, so cycle 7 needs at least 8
            // pages. The source offset counts floats while the length counts bytes, hence the
            // sizeof in the length alone.
            std::memcpy(plane.get(), mipStack.first.get() + static_cast<std::size_t>(cycle) * planeSize,
                        planeSize * sizeof(float));
            const framedata::RIPlane projection({mipStack.second[1], mipStack.second[2]}, std::move(plane),
                                                *mipAnnotations);
            const QImage overlay = image_manip::createFluoOverlay(projection, {image});
            // All pages share the same annotations, so they get the same identifier and file name
            // and are added to one stack, in the ascending cycle order of the map.
            const ImageIdentifier id(image.annotations().getFrameIdentifier(),
                                     ImageIdentifier::Content(ContentType::Fluo, parsed.channel));
            const std::string file =
                framedata::utils::makeUniqueNameForExport(id, areaOf(areas, location).areaName().value(), false, true)
                + "_Overlay_stitched.tiff";
            sequentializer.addColorImage(overlay, m_outputFolder / file);
        }
    }
    sequentializer.finish();
}

} // namespace zv::data_ops
