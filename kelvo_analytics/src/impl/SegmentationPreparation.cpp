// Preparing the .seg file of the opened acquisition: opened or created beside it (after the
// free-space check), then filled with the projections and fluorescence images it lacks.

#include "impl/KelvoAnalytics_P.h"

#include <kelvo_analytics/LogAndThrow.h>
#include <kelvo_analytics/protocols/AnalyticsTimings.h>

#include <data_ops/SegUpdater.h>
#include <data_ops/SegWithDataUpdater.h>
#include <data_ops/DataOpsEvents.h>
#include <foundation/IFileSystem.h>
#include <record_store/RecordStore.h>
#include <record_store/WrongFileVersion.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <zvtools/CancellationToken.h>

#include <boost/filesystem/operations.hpp>
#include <boost/system/system_error.hpp>

#include <cmath>

namespace zv::kelvo_analytics {

namespace {

using Mode = storage::OpenedFilesCoordinator::Mode;

// Used to estimate the .seg size for a .vol acquisition: 2,000 frames ask for 1,100,000,000 bytes
// of free space.
constexpr std::uint64_t BYTES_PER_VOL_FRAME = 550'000;

/// Undoes the preparation's connections and closes the acquisition, on every way out.
class ClosingGuard
{
public:
    // Keeps references only, so both objects must outlive the guard. prepareSegmentation()
    // therefore declares the connection list outside its try block.
    ClosingGuard(std::vector<QMetaObject::Connection>& connections, storage::OpenedFilesCoordinator& openedFiles)
        : m_connections(connections), m_openedFiles(openedFiles)
    {
    }
    // Disconnects first, so no later cancel reaches the slots of a finished preparation, then
    // closes the files.
    ~ClosingGuard()
    {
        for (const auto& connection : m_connections)
            QObject::disconnect(connection);
        m_connections.clear();
        // An exception leaving a destructor would end the program, so a failed close is only
        // logged.
        try {
            if (m_openedFiles.mode() != Mode::NO_FILE)
                m_openedFiles.close(false);
        } catch (const std::exception& error) {
            analyticsLog()->error("{}:{} Could not close the acquisition: {}", ZV_HERE, error.what());
        }
    }
    ClosingGuard(const ClosingGuard&) = delete;
    ClosingGuard& operator=(const ClosingGuard&) = delete;

private:
    std::vector<QMetaObject::Connection>& m_connections;
    storage::OpenedFilesCoordinator& m_openedFiles;
};

} // namespace

// Runs the whole preparation and reports it with one segmentationPreparationFinished event. The
// guard lives inside the try block, so the acquisition is closed and the connections are gone
// before a handler or the final event runs.
void KelvoAnalytics_P::prepareSegmentation()
{
    OpenSegProperties properties;
    // Shared with the cancel connection, which may be delivered after the preparation has ended.
    auto token = std::make_shared<CancellationToken>();
    // Stays false unless every step has finished. With an empty message, a failure is either a
    // cancel or an error that is described only in the log.
    bool success = false;
    QString message;

    if (!m_timings) {
        analyticsLog()->warn("{}:{} prepareSegmentation was called before any protocol was selected: time "
                             "estimations may be wrong",
                             ZV_HERE);
        // extractMipsAndFluoToSeg() dereferences m_timings, so a default object stands in when no
        // protocol has set one.
        m_timings = std::make_unique<protocols::AnalyticsTimings>();
    }

    std::vector<QMetaObject::Connection> connections;
    try {
        ClosingGuard guard(connections, m_openedFiles);
        // Connected before the file is opened, so a cancel during the opening is noticed by the
        // check right after it. The direct connection sets the token in the thread that emits the
        // signal.
        connections.push_back(connect(
            &m_events, &KelvoAnalyticsEvents::cancel, this, [token] { token->cancel(); },
            static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection)));
        // A segmentation that is already open is reused: neither the free-space check nor the
        // opening takes place, and only missing images are added.
        if (m_store.hasSegmentationOpen()) {
            properties.path = Path(m_store.getCurrentSegmentationPath());
        } else {
            properties = openSegmentationFile();
            token->throwIfCancelled("Task has been cancelled");
        }
        extractMipsAndFluoToSeg(properties, connections, *token);
        // Reached only when the extraction returned without throwing; a partial copy throws.
        success = true;
    } catch (const TaskCancelledException&) {
        analyticsLog()->info("{}:{} Seg file creation canceled.", ZV_HERE);
        try {
            // The store is closed before the removal, so it does not keep a deleted file as its
            // current segmentation.
            if (m_store.hasSegmentationOpen())
                m_store.closeCurrentSegmentation();
            // Only a file created by this run is deleted. One that existed before the cancel stays
            // on disk.
            if (properties.created && m_fileSystem.exists(properties.path))
                (void)m_fileSystem.remove(properties.path);
        } catch (const std::exception& error) {
            analyticsLog()->error("{}:{} Could not remove the cancelled .seg file: {}", ZV_HERE, error.what());
        }
    } catch (const boost::filesystem::filesystem_error& error) {
        // This handler has to precede the one for std::exception, its base class, or the hint
        // about access rights would never be shown.
        analyticsLog()->error("{}:{} {}", ZV_HERE, error.what());
        message = "Cannot initialize segmentation, do you have writing access rights?";
    } catch (const DisplayableRuntimeException& error) {
        message = QString::fromStdString(error.what());
    } catch (const std::exception& error) {
        analyticsLog()->error("{}:{} Segmentation preparation failed: {}", ZV_HERE, error.what());
    }
    emit m_events.segmentationPreparationFinished(success, message);
}

// Chooses the .seg path from the acquisition, checks the space for a new file and opens it. Errors
// the user can act on leave as DisplayableRuntimeException, whose text the caller puts into the
// event; the others are only logged there.
KelvoAnalytics_P::OpenSegProperties KelvoAnalytics_P::openSegmentationFile()
{
    boost::filesystem::path acquisition;
    std::uint64_t required = 0;
    switch (m_openedFiles.mode()) {
    case Mode::XVOL_READING:
        acquisition = m_openedFiles.mainXvolFile().path();
        // Asks for a tenth more than the acquisition's own size: a 10 GB .xvol file needs 11 GB
        // free.
        required = static_cast<std::uint64_t>(static_cast<double>(Path(acquisition).fileSize()) * 1.1);
        break;
    case Mode::VOL:
        acquisition = m_openedFiles.mainVolFile().archive()->path();
        required = m_openedFiles.mainVolFile().archive()->frameCount() * BYTES_PER_VOL_FRAME;
        break;
    default:
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Neither .xvol, .vol nor .seg file is opened");
    }

    // Only the extension changes, so scan.vol gives scan.seg in the same folder.
    const Path segPath = Path(acquisition).replaceExtension(".seg");
    // Recorded before the opening, which may create the file; afterwards its presence would no
    // longer show whether this run made it. The cleanup on cancel or failure depends on this.
    const bool existed = m_fileSystem.exists(segPath);
    // An existing file skips the space check. For a new one, free space exactly equal to the
    // estimate is accepted.
    if (!existed && required > m_freeSpace(acquisition))
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Not enough space on disk to create seg file");

    try {
        m_store.openSegmentation(segPath);
    } catch (const storage::WrongFileVersion& error) {
        throw DisplayableRuntimeException(error.what());
    } catch (const std::exception& error) {
        analyticsLog()->error("{}:{} Could not open {}: {}", ZV_HERE, boost::filesystem::path(segPath).string(),
                              error.what());
        // A file present after the failed opening points to its content; a missing one means it
        // could not be created.
        if (m_fileSystem.exists(segPath))
            throw DisplayableRuntimeException("The .seg file seems corrupted: "
                                              + boost::filesystem::path(segPath).string());
        throw DisplayableRuntimeException("Cannot open the .seg file for writing, please check your access rights.");
    }
    return OpenSegProperties{!existed, segPath};
}

// Copies the missing images into the open segmentation and blocks until that ends. A RuntimeError
// deletes a file made by this run and continues as a displayable error, so the user sees its text.
void KelvoAnalytics_P::extractMipsAndFluoToSeg(const OpenSegProperties& properties,
                                               std::vector<QMetaObject::Connection>& connections,
                                               const CancellationToken& token)
{
    // Direct: the token and the updater's cancellation are thread-safe, so a cancel from any
    // thread takes effect at once instead of waiting for the constructing thread's events.
    constexpr auto singleShot = static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection);
    try {
        auto updater =
            std::make_shared<data_ops::SegUpdater>(m_openedFiles, m_store.getCurrentSegmentation(), properties.path);
        updater->prepareUpdate();
        const auto mipStep = m_timings->stepByName("MipsPreparation");
        const auto fluoStep = m_timings->stepByName("FluoPreparation");
        const auto mips = updater->getNumberOfImagesToUpdate(data_ops::SegUpdateType::Mips);
        const auto fluos = updater->getNumberOfImagesToUpdate(data_ops::SegUpdateType::Fluo);

        // A late queued cancel finds the updater gone and does nothing.
        std::weak_ptr<data_ops::SegUpdater> weakUpdater = updater;
        const auto cancelUpdate = [weakUpdater] {
            if (auto alive = weakUpdater.lock())
                alive->cancelUpdateSeg();
        };
        connections.push_back(connect(&m_events, &KelvoAnalyticsEvents::cancel, this, cancelUpdate, singleShot));

        const KelvoAnalyticsEvents* events = &m_events;
        // Each step starts with its number of missing images, and the progress slots below lower
        // these numbers. The percentage is cut, not rounded, so 99.7 is reported as 99 and 100
        // does not appear early.
        auto reporter = m_timings->startReporting(
            {{mipStep, mips}, {fluoStep, fluos}},
            [events](double percent, ProgressTimings::Seconds remaining) {
                emit events->segmentationProgress(static_cast<int>(std::trunc(percent)), remaining.count());
            },
            ProgressTimings::Seconds(1.0));
        for (const auto& kind :
             {std::pair{data_ops::SegUpdateType::Mips, mipStep}, std::pair{data_ops::SegUpdateType::Fluo, fluoStep}}) {
            // A variable of its own: C++20 lets a lambda capture a structured binding, clang 14 does not.
            const auto step = kind.second;
            const data_ops::DataOpsEvents* kindEvents = &updater->events(kind.first);
            // The sender is also the context object, so this connection ends with it and need not
            // be in the list the guard clears.
            connect(
                kindEvents, &data_ops::DataOpsEvents::segUpdateProgress, kindEvents,
                [reporter, step](int done, int total) {
                    // With 30 of 120 images done, 90 remain. Should done exceed total, the result
                    // is held at 0, since a negative number would turn into a huge unsigned size.
                    reporter->updateRemainingSize(step, static_cast<std::size_t>(std::max(0, total - done)));
                },
                Qt::DirectConnection);
        }
        connections.push_back(connect(&m_events, &KelvoAnalyticsEvents::cancel, this, cancelUpdate, singleShot));

        auto future = updater->updateSeg(token);
        // Waits here for the copy to finish, which keeps the updater alive for as long as it
        // works.
        const bool copied = future.result();
        if (!copied) {
            // A false result can come from a cancel or from a failed copy. The token tells them
            // apart, so a cancel is not reported as an error.
            token.throwIfCancelled("Task has been cancelled");
            // Images are missing from the file: this is no success.
            throw zv::RuntimeError("Could not copy all images into the .seg file");
        }
        // The updater goes first, so no further progress arrives at a reporter that has been
        // stopped.
        updater.reset();
        reporter->stop();
        reporter.reset();
    } catch (const zv::RuntimeError& error) {
        analyticsLog()->error("{}:{} {}", ZV_HERE, error.what());
        // Leaving the try block has already destroyed the updater, which was built on the current
        // segmentation, so the store can close it now. A file that existed before is kept.
        if (properties.created) {
            // The store lets go of the file before it is removed: no current segmentation dangles.
            if (m_store.hasSegmentationOpen())
                m_store.closeCurrentSegmentation();
            boost::system::error_code ignored;
            // The error code overload does not throw, so a failed removal cannot replace the error
            // being reported.
            boost::filesystem::remove(properties.path, ignored);
        }
        throw DisplayableRuntimeException(error.what());
    }
}

} // namespace zv::kelvo_analytics
