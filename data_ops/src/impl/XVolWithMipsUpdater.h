/*
 * Forwards the updater interface to a private implementation object that it owns, so including
 * this header pulls in neither that class nor the coordinator.
 */
#pragma once

#include "data_ops/IXVolWithMipsUpdater.h"

#include <memory>

namespace zv::storage {
class OpenedFilesCoordinator;
}

namespace zv::data_ops {

class XVolWithMipsUpdater_P;

class XVolWithMipsUpdater : public IXVolWithMipsUpdater
{
public:
    explicit XVolWithMipsUpdater(storage::OpenedFilesCoordinator& coordinator);
    // Defined out of line: std::unique_ptr can delete XVolWithMipsUpdater_P only where that type
    // is complete.
    ~XVolWithMipsUpdater() override;

    QFuture<void> updateXVolWithMips() override;
    void cancel() override;
    const DataOpsEvents& events() const override;

private:
    std::unique_ptr<XVolWithMipsUpdater_P> d;
};

} // namespace zv::data_ops
