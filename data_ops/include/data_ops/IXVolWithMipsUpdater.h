#pragma once

// Recomputes the refractive-index projection of every frame of the experiment open in the
// application's coordinator and stores them in it. The work is done on a copy
// "<stem>_tmp.xvol"; the experiment is replaced (through "<stem>_backup.xvol") only when every
// projection and the copy's save succeeded, otherwise the unchanged experiment is reopened. The
// outcome is the events' xvolUpdateWithMipsFinished, emitted once per run.
//
// Threads: updateXVolWithMips runs on Qt's global pool and uses the coordinator from there; the
// caller leaves the experiment alone until the end signal. cancel from any thread. The updater
// must outlive the run; its destructor does not wait.

#include <data_ops/DataOpsEvents.h>

#include <QFuture>

namespace zv::data_ops {

class IXVolWithMipsUpdater
{
public:
    virtual ~IXVolWithMipsUpdater() = default;

    virtual QFuture<void> updateXVolWithMips() = 0;
    /// The run stops before its next location.
    virtual void cancel() = 0;
    virtual const DataOpsEvents& events() const = 0;
};

} // namespace zv::data_ops
