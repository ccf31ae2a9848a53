/*
 * Writes maximum projections into the segmentation storage within one write transaction, committed
 * after the last projection. For an .xvol the stored projections are split into singles, which are
 * corrected and added directly, and grid tiles, which stitchMultipleGridscans passes on through
 * SequentializerToSeg. For a .vol the projection is computed per time point: find the focus
 * offset, roll the volume by it with shiftVolumeSlices(), then reduce it. Both paths poll for a
 * cancel, which throws before commit() is reached.
 */
#include "impl/SegWithMipsUpdaterImpl.h"

#include "data_ops/CurvatureCorrector.h"
#include "data_ops/ImageOrders.h"
#include "data_ops/LogAndThrow.h"
#include "data_ops/SequentializerToSeg.h"
#include "data_ops/StitchMultipleGridscans.h"
#include "impl/SegUpdateSupport.h"

#include <algochain/bestFocusFinder/BestFocusFinderFactory.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/xvol_files/AsyncXvolArchive.h>

#include <definitions/FrameIdentifier.h>
#include <definitions/algorithm/MipSettings.h>
#include <framestore/processing/VolumeReducer.h>
#include <zvtools/Exception.h>

#include <cstring>
#include <memory>

namespace zv::data_ops {

namespace {

/// Best-focus threshold of the projections computed from a .vol.
constexpr double FOCUS_THRESHOLD = 0.0005;

// Gives a stitched projection the key under which its tiles were counted: position in the well,
// well and cycle, with no channel since projections have none.
StitchedMipKey keyOf(const annotations::Annotations& annotations)
{
    const Location& location = annotations.location();
    return StitchedMipKey{location.numberWithinWell().value(), location.well(),
                          CycleId(annotations.cycleNumber().value())};
}

} // namespace

SegWithMipsUpdaterImpl::SegWithMipsUpdaterImpl(storage::OpenedFilesCoordinator& coordinator,
                                               storage::SegmentationStorage& storage)
    : SegWithDataUpdater(coordinator, storage)
{
}

bool SegWithMipsUpdaterImpl::updateSegFromXvol()
{
    storage::AsyncXvolArchive& archive = coordinator().mainXvolFile();
    SingleImageSet singles;
    GridTileSet tiles;
    TileProgress<StitchedMipKey> progress(eventsObject());
    for (const ImageIdentifier& id : archive.allAvailableArrays()) {
        if (id.content.first != ContentType::MIP)
            continue;
        // Tiles have an index of 0 or more and are counted per stitched result; a negative index
        // means a projection that stands alone.
        if (id.index < 0) {
            singles.insert(id);
        } else {
            tiles.insert(id);
            progress.countTile(StitchedMipKey{id.location.numberWithinWell().value(), id.location.well(), id.cycle});
        }
    }
    // Held by value for the whole method, because areas and plate refer into it and the conversion
    // lambda below still uses plate while stitching.
    const AcquisitionSettings settings = archive.index().setupMetadata().acquisitionSettings();
    const acquisition::ParametrizedAreaList& areas = settings.areas();
    const WellPlate& plate = settings.wellplate();
    progress.setTotal(singles.size() + tiles.size());

    WriteTransactionScope scope(storage());
    SequentializerToSeg sequentializer(
        scope.transaction(),
        std::make_unique<SequentializerToSeg::FrameCallback>(
            [&progress](const framedata::RIPlane& plane) { progress.stitched(keyOf(plane.annotations())); }),
        nullptr);
    for (const ImageIdentifier& id : singles) {
        throwIfCancelled();
        QFuture<framedata::RIPlane> read = archive.maxProj(frameOf(id));
        read.waitForFinished();
        const framedata::RIPlane corrected = correctCurvatureIfNeeded(read.result(), plate);
        // Location and cycle come from the identifier here, whereas a stitched plane is stored
        // under those of its own annotations.
        scope.transaction()->addMip(id.location, id.cycle, corrected);
        progress.advance(1);
    }
    stitchMultipleGridscans(
        tiles, areas, archive.path().parent_path(), sequentializer,
        [this, &archive](const ImageIdentifier& id) {
            // The check sits in the read callback, so a cancel takes effect between tile reads and
            // not only between stitched images.
            throwIfCancelled();
            return archive.maxProj(frameOf(id));
        },
        [&plate](const framedata::RIPlane& plane) { return correctCurvatureIfNeeded(plane, plate); });
    return scope.commit();
}

bool SegWithMipsUpdaterImpl::updateSegFromVol()
{
    storage::VolFileManager& manager = coordinator().mainVolFile();
    const storage::FramesContentMap frames = openArchive(manager).framesContent();
    const std::unique_ptr<framedata::IVolumeReducer> reducer =
        framedata::createVolumeReducer(framedata::VolumeReducerType::MaxProj);

    WriteTransactionScope scope(storage());
    // One projection is written per time point, so the number of frames is also the number of
    // progress steps.
    const auto total = static_cast<int>(frames.size());
    int done = 0;
    for (const storage::FrameDescription& description : frames) {
        throwIfCancelled();
        const storage::FrameAccessor accessor(&manager, description.time().value(), false, true);
        const framedata::RIVol volume = accessor.riVol();
        // The finder is made for given dimensions, so each volume gets its own, while the reducer
        // is shared by all time points.
        const std::unique_ptr<IBestFocusFinder> finder =
            bestFocusFinderFactory(VolumeGeneratorType::CPU, volume.dims(), FOCUS_THRESHOLD);
        const int offset = finder->find(volume.data());
        opsLog()->info("{}:{} focusFinder - ZSliceOffset={}", ZV_HERE, offset);
        // The roll comes before the reduction so that the reducer sees the slices in their shifted
        // order, with the best-focus slice in the place the finder's offset gives it.
        const framedata::RIVol rolled = shiftVolumeSlices(volume, offset);
        framedata::RIPlane projection = reducer->process(rolled, MipSettings());
        // A reference into the projection's annotations, so the coordinates zeroed below are also
        // changed in the plane that is stored.
        Location& location = projection.annotations().location();
        if (location.well().x().value() == WellAddress::INVALID_COORD)
            location.well().x().setValue(0);
        if (location.well().y().value() == WellAddress::INVALID_COORD)
            location.well().y().setValue(0);
        // The frame number is used directly as the cycle, without the fireEach factor that
        // fluorescence images need.
        scope.transaction()->addMip(location, CycleId(static_cast<int>(accessor.frameNo())), projection);
        ++done;
        emit eventsObject().segUpdateProgress(done, total);
    }
    return scope.commit();
}

std::uint64_t SegWithMipsUpdaterImpl::numberOfImagesToUpdateFromXvol() const
{
    std::uint64_t count = 0;
    for (const ImageIdentifier& id : coordinator().mainXvolFile().allAvailableArrays()) {
        if (id.content.first == ContentType::MIP)
            ++count;
    }
    return count;
}

std::uint64_t SegWithMipsUpdaterImpl::numberOfImagesToUpdateFromVol() const
{
    return openArchive(coordinator().mainVolFile()).framesContent().size();
}

framedata::RIVol shiftVolumeSlices(const framedata::RIVol& volume, int offset)
{
    const auto& dims = volume.dims();
    const int depth = dims[0];
    // Widened before multiplying, so that large slices do not overflow int.
    const std::size_t plane = static_cast<std::size_t>(dims[1]) * static_cast<std::size_t>(dims[2]);
    auto buffer = std::make_unique<float[]>(plane * static_cast<std::size_t>(depth));
    const float* input = volume.data();
    for (int k = 0; k < depth; ++k) {
        // The remainder of a negative number is negative in C++, hence the second step. With depth
        // 5 and offset -2, k = 0 gives -2, then 3, so output slice 0 is input slice 3; k = 2 gives
        // slice 0.
        const int source = ((k + offset) % depth + depth) % depth;
        std::memcpy(buffer.get() + static_cast<std::size_t>(k) * plane,
                    input + static_cast<std::size_t>(source) * plane, plane * sizeof(float));
    }
    return framedata::RIVol(dims, std::move(buffer), volume.annotations());
}

} // namespace zv::data_ops
