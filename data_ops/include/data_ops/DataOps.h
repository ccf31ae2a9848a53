#pragma once

// The library's factory functions.

#include <data_ops/ISequentializer.h>
#include <data_ops/IXVolWithMipsUpdater.h>

#include <memory>

namespace zv::storage {
class OpenedFilesCoordinator;
}

namespace zv::data_ops {

/// A TIFF Sequentializer with that single-file mode and BigTIFF off.
std::unique_ptr<ISequentializer> createSequentializer(bool singleFile);

/// The projection updater of the experiment open in coordinator.
std::unique_ptr<IXVolWithMipsUpdater> createXVolWithMipsUpdater(storage::OpenedFilesCoordinator& coordinator);

} // namespace zv::data_ops
