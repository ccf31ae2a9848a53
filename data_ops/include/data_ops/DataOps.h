#pragma once

// The library's factory functions.

#include <data_ops/FolderOpener.h>
#include <data_ops/IPhaseCoordinator.h>
#include <data_ops/ISequentializer.h>
#include <data_ops/IXVolWithMipsUpdater.h>

#include <record_store/Ids.h>

#include <boost/filesystem/path.hpp>

#include <memory>

namespace zv::storage {
class OpenedFilesCoordinator;
class SegmentationStorage;
} // namespace zv::storage

namespace zv::data_ops {

/// A TIFF Sequentializer with that single-file mode and BigTIFF off.
std::unique_ptr<ISequentializer> createSequentializer(bool singleFile);

/// The projection updater of the experiment open in coordinator.
std::unique_ptr<IXVolWithMipsUpdater> createXVolWithMipsUpdater(storage::OpenedFilesCoordinator& coordinator);

/// The extraction of the coordinator's main .xvol into <folder>/<stem>_extracted_data: MIPs,
/// Fluo and Stitched. The opener is called at the end of a run that was not cancelled.
std::unique_ptr<IPhaseCoordinator> createPhaseCoordinator(const storage::OpenedFilesCoordinator& coordinator,
                                                          FolderOpener opener = openFolderInDesktop);

/// The extraction of one segmentation result of the .seg at segPath into
/// <folder>/<stem>_extracted_data/analytics/<result name>.
std::unique_ptr<IPhaseCoordinator> createSegmentationCoordinator(const storage::SegmentationStorage& storage,
                                                                 const boost::filesystem::path& segPath,
                                                                 storage::ResultId resultId,
                                                                 FolderOpener opener = openFolderInDesktop);

} // namespace zv::data_ops
