#pragma once

// The storage records as Qt meta-types, so that they travel in QVariants and queued signals.

#include "storage/vol_files/index/AcquiredFileList.h"
#include "storage/vol_files/index/AcquisitionComputables.h"
#include "storage/vol_files/index/AcquisitionIndex.h"
#include "storage/vol_files/index/FrameIndex.h"
#include "storage/vol_files/index/FramesContentMap.h"

#include <QMetaType>

namespace zv {

/// Registers each storage record under its bare, "storage::" and "zv::storage::" names. Any
/// thread; repeating changes nothing.
void registerStorageMetaTypes();

} // namespace zv

Q_DECLARE_METATYPE(zv::storage::AcquiredFile)
Q_DECLARE_METATYPE(zv::storage::AcquiredFileList)
Q_DECLARE_METATYPE(zv::storage::FrameDescription)
Q_DECLARE_METATYPE(zv::storage::FramesContentMap)
Q_DECLARE_METATYPE(zv::storage::FrameIndex)
Q_DECLARE_METATYPE(zv::storage::AcquisitionComputables)
Q_DECLARE_METATYPE(zv::storage::AcquisitionIndex)
