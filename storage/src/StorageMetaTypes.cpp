/*
 * Registers the storage value types with Qt's meta-type system, which queued signals and slots
 * need to copy their arguments between threads. A template enters each storage type under several
 * spellings, because Qt looks types up by the text of their name; the remaining types get one
 * spelling each.
 */
#include "storage/StorageMetaTypes.h"

#include "storage/OpenedFilesCoordinator.h"

#include <foundation/Duration.h>
#include <boost/filesystem/path.hpp>
#include <framestore/FrameStoreMetaTypes.h>

#include <string>

namespace zv {

namespace {

template <typename T>
void registerThreeNames(const std::string& name)
{
    // "FrameIndex" is entered as itself, "storage::FrameIndex" and "zv::storage::FrameIndex". The
    // normalized name is a temporary that lives until the registration call returns, so its
    // constData() stays valid.
    for (const std::string& alias : {name, "storage::" + name, "zv::storage::" + name})
        qRegisterMetaType<T>(QMetaObject::normalizedType(alias.c_str()).constData());
}

} // namespace

void registerStorageMetaTypes()
{
    registerThreeNames<storage::AcquiredFile>("AcquiredFile");
    registerThreeNames<storage::AcquiredFileList>("AcquiredFileList");
    registerThreeNames<storage::AcquisitionComputables>("AcquisitionComputables");
    registerThreeNames<storage::AcquisitionIndex>("AcquisitionIndex");
    registerThreeNames<storage::FrameDescription>("FrameDescription");
    registerThreeNames<storage::FramesContentMap>("FramesContentMap");
    registerThreeNames<storage::FrameIndex>("FrameIndex");
    registerThreeNames<storage::OpenedFilesCoordinator::Mode>("OpenedFilesCoordinator::Mode");
    // What the signals and slots of the data cache, the frame accessor and the vol-file manager
    // carry across threads.
    qRegisterMetaType<framedata::RIVol>("zv::framedata::RIVol");
    qRegisterMetaType<duration::seconds>("duration::seconds");
    qRegisterMetaType<FluoImagesMap>("FluoImagesMap");
    qRegisterMetaType<boost::filesystem::path>("boost::filesystem::path");
}

} // namespace zv
