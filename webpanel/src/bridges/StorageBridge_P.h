#pragma once

// The private part of the storage bridge, which its sources share: the files' coordinator and
// record store it serves, and the viewer it drives over TCP.

#include "webpanel/bridges/StorageBridge.h"

#include <foundation/AsyncFutureQueue.h>
#include <networking/TcpSarnikClient.h>
#include <record_store/RecordStore.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/utils/FileSystem.h>
#include <zvtools/PreferenceStore.h>

#include <boost/filesystem/path.hpp>

#include <QProcess>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace zv::webpanel::widgets {

namespace bfs = boost::filesystem;
using Mode = zv::storage::OpenedFilesCoordinator::Mode;

inline QString toQString(const bfs::path& path)
{
    return QString::fromStdString(path.string());
}

struct StorageBridge::Private
{
    Private(StorageBridge& owner, zv::storage::OpenedFilesCoordinator& coordinator, zv::storage::RecordStore& records,
            zv::storage::FileSystem& files)
        : coordinator(coordinator), recordStore(records), fileSystem(files), bridge(&owner)
    {
    }

    zv::storage::OpenedFilesCoordinator& coordinator;
    zv::storage::RecordStore& recordStore;
    std::uint16_t viewerPort = 0;
    QString viewerFile;
    std::unique_ptr<zv::TcpSarnikClient> viewerClient;
    std::unique_ptr<zv::PreferenceStore> folderStore = std::make_unique<zv::PreferenceStore>();
    zv::AsyncFutureQueue worker;
    zv::storage::FileSystem& fileSystem;
    StorageBridge* bridge;
    QProcess* viewerProcess = nullptr;
    /// Set while the viewer is being connected: the end of its process is then only noted, and
    /// the connecting code drops the link itself.
    bool connecting = false;
    bool viewerEndedWhileConnecting = false;

    void load(const QString& path);

    std::optional<bfs::path> findVolFile(int wellRow, int wellColumn, int gridscanIndex) const;
    QString viewerProgram() const;
    bool startViewer(const QString& token);
    bool connectViewer(const QString& token);
    bool sendCommand(const QString& command);
    void endViewer();
    void onViewerFinished(int exitCode, QProcess::ExitStatus status);
};

} // namespace zv::webpanel::widgets
