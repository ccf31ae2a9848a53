#pragma once

// The state of one PhaseCoordinator. Lives on the coordinator's thread; only run() of its
// worker thread and what that calls run on the worker thread.

#include "data_ops/DataOpsEvents.h"
#include "data_ops/FolderOpener.h"
#include "data_ops/GenericPhase.h"
#include "data_ops/GenericPhaseList.h"

#include <QObject>
#include <QThread>

#include <boost/filesystem/path.hpp>

#include <atomic>
#include <memory>
#include <vector>

namespace zv::data_ops {

class PhaseCoordinator_P : public QObject
{
    Q_OBJECT

public:
    class WorkerThread : public QThread
    {
    public:
        explicit WorkerThread(PhaseCoordinator_P& owner) : m_owner(owner) {}

    protected:
        void run() override;

    private:
        PhaseCoordinator_P& m_owner;
    };

    PhaseCoordinator_P(std::unique_ptr<GenericPhaseList> list, const boost::filesystem::path& inputPath,
                       FolderOpener opener);
    ~PhaseCoordinator_P() override;

    void extract();
    void cancel();
    /// The worker thread's body.
    void runPhases();

    std::unique_ptr<GenericPhaseList> list;
    std::vector<std::unique_ptr<GenericPhase>> phases;
    std::atomic<bool> cancelled{false};
    WorkerThread thread{*this};
    DataOpsEvents events;
    boost::filesystem::path outputFolder;
    FolderOpener opener;

signals:
    void userCancel();

private:
    /// Step 2 of extract: false (after the error has been emitted) when the folder cannot be prepared.
    bool prepareOutputFolder();
};

} // namespace zv::data_ops
