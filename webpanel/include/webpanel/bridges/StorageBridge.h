#pragma once

// The page's "storage" object: opening and closing acquisition files and segmentation databases,
// what the page shows of the open file, the file dialogs with their remembered folders, free disk
// space, and the acquisition application started as a viewer of one stored location.
//
// The bridge keeps no file state of its own: the opened-files coordinator holds the acquisition
// file, the record store the segmentation. Only opening a file leaves the main thread: it runs on
// the bridge's worker, which emits fileLoaded from there, once per loadFile.
//
// The viewer is the program "Sarnik" of the folder of the running binaries (the setting
// "webpanel/viewerProgram" may name another), started with the microscope, the stage and the
// update check off and a private TCP command port. Its link carries "\n"-ended lines; the first
// is "auth|<token>", with a token drawn for each start and handed to the viewer in its
// environment (ZV_TCP_LINK_TOKEN), never logged.
//
// Threads: a QObject of the main thread; every slot runs there. The viewer's connection runs a
// nested event loop of that thread while it waits (at most 30 s).

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

namespace zv::storage {
class FileSystem;
class OpenedFilesCoordinator;
class RecordStore;
} // namespace zv::storage
namespace zv::webpanel {
class WebChannelHelper;
}

namespace zv::webpanel::widgets {

class StorageBridge : public QObject
{
    Q_OBJECT

public:
    /// The setting that names the viewer program in place of "Sarnik" beside the binaries.
    static constexpr const char* VIEWER_PROGRAM_KEY = "webpanel/viewerProgram";

    /// Refers to the coordinator, the record store and the file system without owning them;
    /// registers itself as "storage".
    StorageBridge(WebChannelHelper& channel, zv::storage::OpenedFilesCoordinator& coordinator,
                  zv::storage::RecordStore& recordStore, zv::storage::FileSystem& fileSystem);
    /// Waits for a file-open task in progress, then ends a viewer still running.
    ~StorageBridge() override;
    StorageBridge(const StorageBridge&) = delete;
    StorageBridge& operator=(const StorageBridge&) = delete;

signals:
    void fileLoaded(bool success, QString message);
    void fileLoadingRequested(QString path);

public slots:
    void closeFile();
    bool shouldWarnForMigration(QString path);
    /// Returns at once; exactly one fileLoaded answers it, from the worker.
    void loadFile(QString path);
    bool closeSegmentation();
    bool hasOpenFile() const;
    QString filePath() const;
    bool allDataReconstructed() const;
    QJsonObject setupMetadata() const;
    QJsonObject acquisitionMetadata() const;
    int lastAcquisitionCycle() const;
    /// Milliseconds.
    double totalAcquisitionDuration() const;
    QJsonObject pauseList() const;
    QJsonObject calibQualityMap() const;
    QJsonObject publicMetas() const;
    float acquisitionSize() const;
    /// [cycle, location, grid-scan index, content] per stored image; an open .vol's rows (one
    /// location, its frames as cycles) end with the frame's time in milliseconds.
    QJsonArray allImages() const;
    /// True only when the viewer is connected and the command was written to it.
    bool openVolFileInSarnik(int wellRow, int wellColumn, int gridscanIndex, double frametime);
    /// True when a viewer link existed and was ended.
    bool closeFileOpenInSarnik();
    qint64 spaceAvailableOnDiskForFile(QString file);
    QString getSaveFileName(QString caption = QString(), QString dirKeyFromSettings = QString(),
                            QString filter = QString(), QString suggestedPath = QString());
    QString getLoadFileName(QString caption = QString(), QString dirKeyFromSettings = QString(),
                            QString filter = QString());
    QString getAvailableFileName(QString path);

private:
    struct Private;
    std::unique_ptr<Private> m_d;
};

} // namespace zv::webpanel::widgets
