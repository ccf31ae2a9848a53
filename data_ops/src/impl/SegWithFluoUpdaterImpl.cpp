/*
 * Copies fluorescence images into the segmentation storage within one write transaction, committed
 * after the last image. For an .xvol the identifiers are first split into single images and grid
 * tiles; singles are added directly, while tiles go through stitchMultipleGridscans, whose results
 * reach the same transaction through SequentializerToSeg. For a .vol each time point is opened in
 * turn and its images are adjusted and added. A cancel throws out of the loops before commit() is
 * reached.
 */
#include "impl/SegWithFluoUpdaterImpl.h"

#include "data_ops/ImageOrders.h"
#include "data_ops/LogAndThrow.h"
#include "data_ops/SequentializerToSeg.h"
#include "data_ops/StitchMultipleGridscans.h"
#include "impl/SegUpdateSupport.h"

#include <storage/OpenedFilesCoordinator.h>
#include <storage/utils/ImageConversions.h>
#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/xvol_files/AsyncXvolArchive.h>

#include <definitions/FrameIdentifier.h>
#include <zvtools/Exception.h>

#include <memory>

namespace zv::data_ops {

namespace {

// Builds the progress key of a stitched image from its annotations. It needs the same four parts
// as the key given to countTile() for the tiles, or progress.stitched() would be told of an image
// that was never counted.
StitchedFluoKey keyOf(const framedata::FluoImage& image)
{
    const FluoAnnotations& annotations = image.annotations();
    const Location& location = annotations.location();
    return StitchedFluoKey{annotations.params().fluoChannel(), location.numberWithinWell().value(), location.well(),
                           CycleId(annotations.cycleNumber().value())};
}

} // namespace

SegWithFluoUpdaterImpl::SegWithFluoUpdaterImpl(storage::OpenedFilesCoordinator& coordinator,
                                               storage::SegmentationStorage& storage)
    : SegWithDataUpdater(coordinator, storage)
{
}

bool SegWithFluoUpdaterImpl::updateSegFromXvol()
{
    storage::AsyncXvolArchive& archive = coordinator().mainXvolFile();
    SingleImageSet singles;
    GridTileSet tiles;
    TileProgress<StitchedFluoKey> progress(eventsObject());
    for (const ImageIdentifier& id : archive.allAvailableContents()) {
        if (id.content.first != ContentType::Fluo)
            continue;
        // A negative index marks an image outside any grid scan; 0 and above is a tile.
        if (id.index < 0) {
            singles.insert(id);
        } else {
            tiles.insert(id);
            progress.countTile(StitchedFluoKey{id.content.second, id.location.numberWithinWell().value(),
                                               id.location.well(), id.cycle});
        }
    }
    const acquisition::ParametrizedAreaList areas = archive.index().setupMetadata().acquisitionSettings().areas();
    progress.setTotal(singles.size() + tiles.size());

    WriteTransactionScope scope(storage());
    // The callback holds progress by reference. This works because progress is declared earlier
    // and is therefore destroyed after the sequentializer.
    SequentializerToSeg sequentializer(
        scope.transaction(), nullptr,
        std::make_unique<SequentializerToSeg::ImageCallback>(
            [&progress](const framedata::FluoImage& image) { progress.stitched(keyOf(image)); }));
    for (const ImageIdentifier& id : singles) {
        throwIfCancelled();
        QFuture<storage::AsyncXvolArchive::Preview> read = archive.fluoPreview(frameOf(id), id.content.second);
        read.waitForFinished();
        scope.transaction()->addFluo(storage::asFluoImage(read.result()));
        progress.advance(1);
    }
    stitchMultipleGridscans(
        tiles, areas, archive.path().parent_path(), sequentializer,
        [this, &archive](const ImageIdentifier& id) {
            throwIfCancelled();
            return archive.fluoPreview(frameOf(id), id.content.second);
        },
        [](const storage::AsyncXvolArchive::Preview& preview) { return storage::asFluoImage(preview); });
    return scope.commit();
}

bool SegWithFluoUpdaterImpl::updateSegFromVol()
{
    storage::VolFileManager& manager = coordinator().mainVolFile();
    const storage::FramesContentMap frames = openArchive(manager).framesContent();
    WriteTransactionScope scope(storage());
    // Counting opens every time point once before the loop below opens it again. It gives the
    // total in images, the unit of done, rather than in time points.
    const auto total = static_cast<int>(getNumberOfImagesToUpdate());
    int done = 0;
    for (const storage::FrameDescription& description : frames) {
        throwIfCancelled();
        const storage::FrameAccessor accessor(&manager, description.time().value(), true, false);
        const FluoImagesMap images = accessor.fluoImages();
        const auto frameNo = static_cast<int>(accessor.frameNo());
        for (const framedata::FluoImage& stored : images) {
            // The stored image is const, so its well and cycle are changed on a copy.
            framedata::FluoImage image(stored);
            FluoAnnotations& annotations = image.annotations();
            WellAddress& well = annotations.location().well();
            // Each coordinate is tested by itself: a well of (INVALID_COORD, 3) becomes (0, 3).
            if (well.x().value() == WellAddress::INVALID_COORD)
                well.x().setValue(0);
            if (well.y().value() == WellAddress::INVALID_COORD)
                well.y().setValue(0);
            // The cycle is the frame number scaled by fireEach: frame 4 with fireEach 3 is stored
            // as cycle 12.
            annotations.cycleNumber().setValue(frameNo * annotations.params().fireEach().value());
            scope.transaction()->addFluo(image);
            ++done;
            emit eventsObject().segUpdateProgress(done, total);
        }
    }
    return scope.commit();
}

// Counts each tile of a grid scan by itself, so the number can exceed that of the stitched images
// written.
std::uint64_t SegWithFluoUpdaterImpl::numberOfImagesToUpdateFromXvol() const
{
    std::uint64_t count = 0;
    for (const ImageIdentifier& id : coordinator().mainXvolFile().allAvailableContents()) {
        if (id.content.first == ContentType::Fluo)
            ++count;
    }
    return count;
}

std::uint64_t SegWithFluoUpdaterImpl::numberOfImagesToUpdateFromVol() const
{
    storage::VolFileManager& manager = coordinator().mainVolFile();
    std::uint64_t count = 0;
    // A time point can hold any number of fluorescence images, so each one has to be opened to
    // count them.
    for (const storage::FrameDescription& description : openArchive(manager).framesContent()) {
        const storage::FrameAccessor accessor(&manager, description.time().value(), true, false);
        count += static_cast<std::uint64_t>(accessor.fluoImages().size());
    }
    return count;
}

} // namespace zv::data_ops
