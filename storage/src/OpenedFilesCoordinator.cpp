#include "storage/OpenedFilesCoordinator.h"

#include "storage/LogAndThrow.h"
#include "storage/utils/AttachedJobs.h"
#include "storage/vol_files/VolArchive.h"
#include "storage/vol_files/VolFileManager.h"
#include "storage/xvol_files/AsyncXvolArchive.h"
#include "storage/xvol_files/LocationToVolFileManager.h"
#include "storage/xvol_files/index/AssayIndex.h"

#include <definitions/acquisition/PauseInformation.h>
#include <foundation/CallOn.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>

#include <QCoreApplication>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zv::storage {

namespace {

auto storageLogger()
{
    return logger::getLogger("Storage");
}

/// Waits for a group of futures on its own thread, then announces it. Deletes itself once its
/// thread has ended: the deletion is asked for directly from the ending thread, as the thread that
/// made the watcher may run no event loop (a pool thread), where a queued call would never arrive;
/// the deferred delete is then carried out by that thread's events or at its end.
bool isPlaceholderOnly(const AcquisitionSettings& settings)
{
    const auto& locations = settings.locations();
    if (locations.empty())
        return true;
    return locations.size() == 1 && !(locations[0] != LocationToVolFileManager::placeholderLocation());
}

/// A finished, cancelled future.
QFuture<void> cancelledFuture()
{
    QFutureInterface<void> interface;
    interface.reportStarted();
    interface.cancel();
    interface.reportFinished();
    return interface.future();
}

const char* modeName(OpenedFilesCoordinator::Mode mode)
{
    switch (mode) {
    case OpenedFilesCoordinator::Mode::NO_FILE:
        return "NO_FILE";
    case OpenedFilesCoordinator::Mode::VOL:
        return "VOL";
    case OpenedFilesCoordinator::Mode::XVOL_WRITING:
        return "XVOL_WRITING";
    case OpenedFilesCoordinator::Mode::XVOL_READING:
        return "XVOL_READING";
    }
    return "?";
}

} // namespace

struct OpenedFilesCoordinator::Pimpl
{
    explicit Pimpl(OpenedFilesCoordinator* owner) : self(owner) {}

    OpenedFilesCoordinator* self;
    LocationToVolFileManager locations;
    std::atomic<Mode> mode{Mode::NO_FILE};
    // The open .xvol changes with the mode under this lock. A file is loaded or closed on the
    // thread of whoever does it (the analysis engine's, a pool thread), while the coordinator's
    // own thread may be reading it: readers see the mode and the archive change together.
    mutable std::mutex xvolMutex;
    std::unique_ptr<AsyncXvolArchive> xvolArchive;
    // Closed archives live as long as the coordinator: a reference that mainXvolFile handed out
    // before a close on another thread stays an object, whose queries then throw.
    std::vector<std::unique_ptr<AsyncXvolArchive>> closedXvols;
    std::vector<QFuture<void>> pendingLoads;
    /// Jobs on the open .xvol; those on a .vol are its manager's.
    AttachedJobs xvolJobs;
    // acquisitionSettings hands out a reference; in the xvol modes it refers to this copy of the
    // archive's settings, which lives as long as the coordinator and is updated in place.
    mutable std::mutex settingsMutex;
    mutable std::unique_ptr<AcquisitionSettings> xvolSettings;

    void waitForPendingLoads()
    {
        for (QFuture<void>& load : pendingLoads) {
            try {
                load.waitForFinished();
            } catch (...) {
                // the load's own failure stays in its future
            }
        }
        pendingLoads.clear();
    }

    AsyncXvolArchive* openXvol() const
    {
        std::lock_guard lock(xvolMutex);
        return xvolArchive.get();
    }

    void install(std::unique_ptr<AsyncXvolArchive> archive, Mode xvolMode)
    {
        std::lock_guard lock(xvolMutex);
        xvolArchive = std::move(archive);
        mode = xvolMode;
    }

    /// No file from now on; the archive that was open, if any, to be closed by the caller.
    AsyncXvolArchive* retireXvol()
    {
        std::lock_guard lock(xvolMutex);
        mode = Mode::NO_FILE;
        if (!xvolArchive)
            return nullptr;
        closedXvols.push_back(std::move(xvolArchive));
        return closedXvols.back().get();
    }

    /// The open archive of an xvol mode; zv::LogicError otherwise.
    AsyncXvolArchive& requireXvol() const
    {
        std::lock_guard lock(xvolMutex);
        const Mode current = mode;
        if ((current != Mode::XVOL_WRITING && current != Mode::XVOL_READING) || !xvolArchive)
            logAndThrow<LogicError>(ZV_HERE,
                                    "mainXvolFile() is only available when in modes XVOL_READING or XVOL_WRITING");
        return *xvolArchive;
    }
};

OpenedFilesCoordinator::OpenedFilesCoordinator(QObject* parent) : QObject(parent), m_d(std::make_unique<Pimpl>(this))
{
    VolFileManager& main = m_d->locations.defaultVolFile();
    connect(&main, &VolFileManager::error, this, &OpenedFilesCoordinator::writeError);
    connect(&main, &VolFileManager::archiveClosed, this, &OpenedFilesCoordinator::onMainVolFileClosed);
}

OpenedFilesCoordinator::~OpenedFilesCoordinator()
{
    m_d->waitForPendingLoads();
    m_d->xvolJobs.stop();
    m_d->locations.clear(true);
}

bool OpenedFilesCoordinator::create(const MicroscopeDescription& microscope, const SetupMetadata& setup,
                                    const AlgorithmSettings& algorithmSettings,
                                    const HardwareAutofocusSettings& hwafSettings)
{
    if (m_d->mode != Mode::NO_FILE) {
        storageLogger()->error("{}:{} Trying to create a file while there is already a currently opened file.",
                               ZV_HERE);
        return false;
    }
    const AcquisitionSettings& settings = setup.acquisitionSettings();
    const boost::filesystem::path path = settings.savePath().value();
    const std::string extension = path.extension().string();
    // A main vol file closed by someone else may have left its entry behind.
    m_d->locations.clear(false);
    if (isPlaceholderOnly(settings)) {
        if (extension != ".vol") {
            storageLogger()->error("{}:{} If there is only one location, then the save path must end with .vol "
                                   "(name is {}).",
                                   ZV_HERE, path.string());
            return false;
        }
        m_d->locations.initialiseVol(microscope, settings, algorithmSettings, hwafSettings, path);
        m_d->mode = Mode::VOL;
    } else {
        if (extension != ".xvol") {
            storageLogger()->error("{}:{} If there are several location, then the save path must end with .xvol "
                                   "(name is {}).",
                                   ZV_HERE, path.string());
            return false;
        }
        std::unique_ptr<AsyncXvolArchive> created;
        try {
            const VolMetaDataList vols =
                m_d->locations.initialiseXVol(microscope, settings, algorithmSettings, hwafSettings, path, this);
            const AssayIndex index(microscope, setup, algorithmSettings, hwafSettings, vols,
                                   acquisition::PauseInformationList(), true);
            created = std::make_unique<AsyncXvolArchive>(path, index);
        } catch (const LogicError&) {
            m_d->locations.clear(true);
            return false;
        } catch (...) {
            // No half-made acquisition stays registered, whatever failed.
            m_d->locations.clear(true);
            throw;
        }
        for (const auto& [key, manager] : m_d->locations)
            connect(manager, &VolFileManager::error, this, &OpenedFilesCoordinator::writeError);
        m_d->install(std::move(created), Mode::XVOL_WRITING);
    }
    storageLogger()->info("{}:{} Created file {}", ZV_HERE, currentFile().string());
    return true;
}

bool OpenedFilesCoordinator::load(const boost::filesystem::path& path)
{
    // Each refusal is logged and announced with its reason, which the window tells the user.
    const auto refuse = [this, &path](const std::string& reason) {
        storageLogger()->error("{}:{} {}", ZV_HERE, reason);
        emit loadRefused(QString::fromStdString(reason), path);
        return false;
    };
    if (m_d->mode != Mode::NO_FILE)
        return refuse("Trying to open a file while there is already a currently opened file.");
    boost::system::error_code error;
    const boost::filesystem::file_status status = boost::filesystem::status(path, error);
    if (status.type() == boost::filesystem::file_not_found)
        return refuse("No file named " + path.string());
    // A folder that may not be searched, a path through a file: the system's reason is the answer.
    if (error)
        return refuse("Cannot open " + path.string() + ": " + error.message());
    if (status.type() != boost::filesystem::regular_file)
        return refuse("No file named " + path.string() + ": it is not a file");
    storageLogger()->info("{}:{} Opening file {}", ZV_HERE, path.string());
    const std::string extension = path.extension().string();
    if (extension == ".vol" || extension == ".vo1x") {
        // The mode is set first: the manager announces the loaded archive on its own thread, whose
        // listeners may ask for the mode before this call returns.
        m_d->mode = Mode::VOL;
        try {
            m_d->locations.defaultVolFile().load(path);
        } catch (...) {
            m_d->mode = Mode::NO_FILE;
            throw;
        }
        return true;
    }
    if (extension == ".xvol") {
        std::unique_ptr<AsyncXvolArchive> opened;
        try {
            opened = std::make_unique<AsyncXvolArchive>(path, READ_WRITE);
        } catch (const boost::filesystem::filesystem_error& e) {
            return refuse(std::string("Cannot open xvol, check your access rights: ") + e.what());
        } catch (const std::exception& e) {
            return refuse(std::string("Cannot open xvol: ") + e.what());
        }
        m_d->install(std::move(opened), Mode::XVOL_READING);
        emit xvolLoaded();
        return true;
    }
    return refuse("Unsupported file extension " + extension);
}

QFuture<bool> OpenedFilesCoordinator::requestLoad(const boost::filesystem::path& path)
{
    // The earlier load ends before this one starts: two loads never race for the mode.
    m_d->waitForPendingLoads();
    QFuture<bool> loading = QtConcurrent::run(QThreadPool::globalInstance(), [this, path] { return load(path); });
    m_d->pendingLoads.emplace_back(loading);
    return loading;
}

QFuture<void> OpenedFilesCoordinator::watchAll(const std::vector<QFuture<void>>& futures)
{
    // Completed once the last save has ended, whichever thread ends it: nothing is left behind
    // for an event loop to run or delete (the caller may have none).
    const std::string file = currentFile().string();
    QList<QFuture<void>> saves(futures.begin(), futures.end());
    return allFinished(saves, [file](const QList<QFuture<void>>& ended) {
        std::string failure;
        for (QFuture<void> future : ended) {
            try {
                future.waitForFinished();
            } catch (const std::exception& e) {
                if (failure.empty())
                    failure = e.what();
            } catch (...) {
                if (failure.empty())
                    failure = "unknown error";
            }
        }
        if (!failure.empty()) {
            const std::string message = "Saving " + file + " failed: " + failure;
            storageLogger()->error(message);
            throw RuntimeError(message);
        }
    });
}

QFuture<void> OpenedFilesCoordinator::save()
{
    storageLogger()->info("{}:{} Saving file at {}", ZV_HERE, currentFile().string());
    const Mode mode = m_d->mode;
    if (mode == Mode::VOL)
        return watchAll({m_d->locations.defaultVolFile().requestSave()});
    if (mode == Mode::NO_FILE) {
        storageLogger()->error("{}:{} No file open. Saving doesn't make sense.", ZV_HERE);
        return cancelledFuture();
    }
    AsyncXvolArchive& archive = m_d->requireXvol();
    std::vector<QFuture<void>> parts;
    // The vol files of an .xvol being read are closed already: their counts stay as stored.
    std::map<std::uint64_t, std::uint64_t> counts;
    const VolMetaDataList vols = archive.index().volMetaData();
    for (std::size_t i = 0; i < vols.size(); ++i) {
        const std::int64_t key =
            LocationToVolFileManager::locationKey(vols[i].location(), vols[i].gridscanIndex().value());
        bool registered = false;
        for (const auto& entry : m_d->locations)
            registered = registered || entry.first == key;
        if (!registered)
            continue;
        VolFileManager& manager = m_d->locations.get(vols[i].location(), vols[i].gridscanIndex().value());
        manager.archive();
        counts[i] = manager.index().frames().size();
    }
    if (!counts.empty())
        parts.push_back(archive.updateFrameCount(counts));
    for (const auto& [key, manager] : m_d->locations)
        parts.push_back(manager->requestSave());
    parts.push_back(QFuture<void>(archive.save(false)));
    return watchAll(parts);
}

QFuture<void> OpenedFilesCoordinator::markAcquisitionAsFinished()
{
    if (m_d->mode != Mode::XVOL_WRITING)
        return save();
    auto completion = std::make_shared<QFutureInterface<void>>();
    completion->reportStarted();
    QFuture<void> result = completion->future();
    const QFuture<void> saved = save();
    auto* watcher = new QFutureWatcher<void>();
    const AsyncXvolArchive* finished = m_d->openXvol();
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, completion, finished] {
        // Closed meanwhile (an emergency close while the save ran): nothing is left to switch to
        // reading, and another file may be open now.
        if (m_d->mode == Mode::XVOL_WRITING && m_d->openXvol() == finished) {
            m_d->locations.clear(false);
            std::lock_guard lock(m_d->xvolMutex);
            if (m_d->xvolArchive.get() == finished)
                m_d->mode = Mode::XVOL_READING;
        }
        try {
            watcher->future().waitForFinished();
        } catch (const QException& e) {
            completion->reportException(e);
        }
        watcher->deleteLater();
        completion->reportFinished();
    });
    watcher->setFuture(saved);
    return result;
}

QFuture<void> OpenedFilesCoordinator::markAutoExtractAsFinished()
{
    AsyncXvolArchive& archive = mainXvolFile();
    return watchAll({archive.markAutoExtractAsFinished(), QFuture<void>(archive.save(false))});
}

void OpenedFilesCoordinator::close(bool emergencyClose)
{
    storageLogger()->info("{}:{} Closing file {} (emergencyClose={})", ZV_HERE, currentFile().string(),
                          emergencyClose ? "true" : "false");
    switch (m_d->mode.load()) {
    case Mode::NO_FILE:
        storageLogger()->error("{}:{} Calling close() while not open", ZV_HERE);
        return;
    case Mode::VOL:
        m_d->mode = Mode::NO_FILE;
        m_d->locations.defaultVolFile().closeArchive(false, emergencyClose);
        m_d->locations.clear(emergencyClose);
        break;
    case Mode::XVOL_WRITING:
        m_d->xvolJobs.stop();
        if (!emergencyClose) {
            storageLogger()->error("{}:{} close shouldn't be called in XVOL_WRITING when it's not an emergency. "
                                   "Please use markAcquisitionAsFinished()",
                                   ZV_HERE);
            // Only an emergency drops what was written: the frames and the archive are saved first.
            try {
                save().waitForFinished();
            } catch (const std::exception& e) {
                storageLogger()->error("{}:{} Closing goes on after a failed save: {}", ZV_HERE, e.what());
            }
        }
        m_d->locations.clear(emergencyClose);
        break;
    case Mode::XVOL_READING:
        m_d->xvolJobs.stop();
        break;
    }
    // Readers see no file before the archive lets go of it.
    if (AsyncXvolArchive* closed = m_d->retireXvol())
        closed->close();
    m_d->mode = Mode::NO_FILE;
}

void OpenedFilesCoordinator::attachJob(const QFuture<void>& job)
{
    if (m_d->mode == Mode::VOL) {
        m_d->locations.defaultVolFile().attachJob(job);
        return;
    }
    m_d->xvolJobs.add(job);
}

OpenedFilesCoordinator::Mode OpenedFilesCoordinator::mode() const
{
    return m_d->mode;
}

boost::filesystem::path OpenedFilesCoordinator::currentFile() const
{
    switch (m_d->mode.load()) {
    case Mode::VOL:
        return m_d->locations.defaultVolFile().filename();
    case Mode::XVOL_WRITING:
    case Mode::XVOL_READING:
        if (const AsyncXvolArchive* archive = m_d->openXvol())
            return archive->path();
        break;
    case Mode::NO_FILE:
        break;
    }
    return {};
}

VolFileManager& OpenedFilesCoordinator::mainVolFile()
{
    return m_d->locations.defaultVolFile();
}

const VolFileManager& OpenedFilesCoordinator::mainVolFile() const
{
    return m_d->locations.defaultVolFile();
}

AsyncXvolArchive& OpenedFilesCoordinator::mainXvolFile()
{
    return m_d->requireXvol();
}

const AsyncXvolArchive& OpenedFilesCoordinator::mainXvolFile() const
{
    return const_cast<OpenedFilesCoordinator*>(this)->mainXvolFile();
}

VolFileManager& OpenedFilesCoordinator::volFile(const Location& location, int gridscanIndex)
{
    return m_d->locations.get(location, gridscanIndex);
}

const VolFileManager& OpenedFilesCoordinator::volFile(const Location& location, int gridscanIndex) const
{
    return m_d->locations.get(location, gridscanIndex);
}

const AcquisitionSettings& OpenedFilesCoordinator::acquisitionSettings() const
{
    switch (m_d->mode.load()) {
    case Mode::VOL:
        return m_d->locations.defaultVolFile().index().acquisitionSettings();
    case Mode::XVOL_WRITING:
    case Mode::XVOL_READING: {
        std::lock_guard<std::mutex> lock(m_d->settingsMutex);
        const AssayIndex index = m_d->requireXvol().index();
        const AcquisitionSettings& current = index.setupMetadata().acquisitionSettings();
        // One object, brought up to date in place: a reference kept from an earlier call stays valid.
        if (!m_d->xvolSettings)
            m_d->xvolSettings = std::make_unique<AcquisitionSettings>(current);
        else if (*m_d->xvolSettings != current)
            *m_d->xvolSettings = current;
        return *m_d->xvolSettings;
    }
    case Mode::NO_FILE:
        break;
    }
    logAndThrow<LogicError>(ZV_HERE, "You cannot retrieve the acquisition settings when no file is open.");
}

std::uint64_t OpenedFilesCoordinator::computeSizeOnDisk() const
{
    switch (m_d->mode.load()) {
    case Mode::VOL:
        return m_d->locations.defaultVolFile().sizeOnDisk();
    case Mode::XVOL_WRITING:
    case Mode::XVOL_READING: {
        const AsyncXvolArchive* archive = m_d->openXvol();
        if (!archive)
            return 0;
        std::uint64_t total = archive->sizeOnDisk();
        for (const auto& [key, manager] : m_d->locations)
            total += manager->sizeOnDisk();
        return total;
    }
    case Mode::NO_FILE:
        break;
    }
    return 0;
}

std::set<boost::filesystem::path> OpenedFilesCoordinator::openVolFiles() const
{
    std::set<boost::filesystem::path> files;
    switch (m_d->mode.load()) {
    case Mode::VOL:
        files.insert(m_d->locations.defaultVolFile().filename());
        break;
    case Mode::XVOL_WRITING:
        for (const auto& [key, manager] : m_d->locations)
            files.insert(manager->filename());
        break;
    case Mode::XVOL_READING:
    case Mode::NO_FILE:
        break;
    }
    return files;
}

void OpenedFilesCoordinator::onMainVolFileClosed()
{
    const Mode mode = m_d->mode;
    if (mode == Mode::VOL) {
        m_d->mode = Mode::NO_FILE;
    } else if (mode == Mode::XVOL_WRITING || mode == Mode::XVOL_READING) {
        // A signal handler: reported, never thrown.
        storageLogger()->error("{}:{} Main vol file closed while xvol is open?!? (mode {})", ZV_HERE, modeName(mode));
    }
}

} // namespace zv::storage
