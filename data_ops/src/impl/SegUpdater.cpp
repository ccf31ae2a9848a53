/*
 * Fills a .seg file with the projections and fluorescence images it lacks, taken from an open
 * .xvol or .vol file. prepareUpdate must run first: it finds out what is missing, loads a source
 * file if needed and stores the two image counts. updateSeg then works on a pool thread, guided by
 * those counts: acquisition settings first, then projections, then fluorescence. cancelUpdateSeg
 * reaches both the running updater and the gaps between the steps.
 */
#include "data_ops/SegUpdater.h"

#include "data_ops/LogAndThrow.h"

#include <record_store/SegmentationStorage.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/xvol_files/AsyncXvolArchive.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/PauseInformation.h>
#include <foundation/IFileSystem.h>
#include <zvtools/CancellationToken.h>
#include <zvtools/Exception.h>

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>
#include <string>

namespace zv::data_ops {

using Mode = storage::OpenedFilesCoordinator::Mode;

SegUpdater::SegUpdater(storage::OpenedFilesCoordinator& coordinator, storage::SegmentationStorage& storage,
                       const Path& segPath)
    : m_mipsUpdater(SegWithDataUpdater::create(SegUpdateType::Mips, coordinator, storage)),
      m_fluoUpdater(SegWithDataUpdater::create(SegUpdateType::Fluo, coordinator, storage)), m_storage(storage),
      m_coordinator(coordinator), m_fileSystem(IFileSystem::os()), m_segPath(segPath)
{
}

SegUpdater::~SegUpdater()
{
    m_fluoUpdater.reset();
    m_mipsUpdater.reset();
}

// Sets the two counts that steer the update. A .seg that has projections but lacks needed
// fluorescence gets 0 and the fluorescence updater's number; one with neither gets both numbers.
void SegUpdater::prepareUpdate()
{
    bool hasMips = false;
    {
        const auto transaction = m_storage.readTransaction();
        auto locations = transaction->getAllLocations();
        hasMips = locations.begin() != locations.end();
        transaction->close();
    }
    bool hasFluo = false;
    {
        const auto transaction = m_storage.readTransaction();
        hasFluo = transaction->hasFluoImages();
        transaction->close();
    }
    // Checked before looking for a source file, so a complete .seg needs no .xvol or .vol beside
    // it.
    if (hasMips && hasFluo) {
        m_prepared = true;
        return;
    }
    // This call can load a file and so change the coordinator's mode, which is why mode is read
    // only afterwards.
    const bool available = hasOpenXvolOrVol();
    // A missing source is an error only without projections. A .seg that has them can still be
    // used as it is.
    if (!available && !hasMips) {
        logAndThrow<RuntimeError>(ZV_HERE,
                                  ".seg file does not contain MIPS and .xvol or .vol file could not be loaded: "
                                      + m_segPath.asString());
    }
    bool fluoNeeded = false;
    // Settings are read only with a file loaded. One area with a fluorescence configuration is
    // enough to need the images; if no area has one, their absence is normal.
    if (m_coordinator.mode() != Mode::NO_FILE && !hasFluo) {
        for (const auto& area : m_coordinator.acquisitionSettings().areas()) {
            if (!area.fluoConfiguration().empty())
                fluoNeeded = true;
        }
    }
    if (hasMips && !fluoNeeded) {
        m_prepared = true;
        return;
    }
    m_mipCount = hasMips ? 0 : m_mipsUpdater->getNumberOfImagesToUpdate();
    m_fluoCount = fluoNeeded ? m_fluoUpdater->getNumberOfImagesToUpdate() : 0;
    m_prepared = true;
}

std::uint64_t SegUpdater::getNumberOfImagesToUpdate(SegUpdateType type) const
{
    if (!m_prepared)
        logAndThrow<LogicError>(ZV_HERE, "You must call prepareUpdate before querying number of images to update.");
    return type == SegUpdateType::Mips ? m_mipCount : m_fluoCount;
}

const DataOpsEvents& SegUpdater::events(SegUpdateType type) const
{
    return type == SegUpdateType::Mips ? m_mipsUpdater->events() : m_fluoUpdater->events();
}

// The task keeps a reference to token and a pointer to this object, so both must live until the
// future has finished. A missing prepareUpdate throws right here, while exceptions from the task
// itself arrive through the future.
QFuture<bool> SegUpdater::updateSeg(const CancellationToken& token)
{
    if (!m_prepared)
        logAndThrow<LogicError>(ZV_HERE, "You must call prepareUpdate before updateSeg.");
    return QtConcurrent::run(QThreadPool::globalInstance(), [this, &token] { return updateSegInternal(token); });
}

void SegUpdater::cancelUpdateSeg()
{
    // The flag covers the moments when no updater is running; the two calls below reach one that
    // is.
    m_cancelled.exchange(true);
    m_mipsUpdater->cancel();
    m_fluoUpdater->cancel();
}

// False means cancelled or refused by an updater; errors come as exceptions. What an earlier step
// has committed is not undone here when a later one stops.
bool SegUpdater::updateSegInternal(const CancellationToken& token)
{
    if (m_mipCount != 0) {
        opsLog()->info("{}:{} Segmentation file initialization started", ZV_HERE);
        if (m_cancelled.load())
            return false;
        // Settings are stored only together with projections. A .seg that already has projections
        // skips this block, as its count is 0.
        addAcquisitionSettings(token);
        // Asked again because storing the settings does not look at this flag, only at token.
        if (m_cancelled.load() || !m_mipsUpdater->update())
            return false;
    }
    if (m_fluoCount != 0) {
        opsLog()->info("{}:{} Fluo initialization started", ZV_HERE);
        if (m_cancelled.load() || !m_fluoUpdater->update())
            return false;
    }
    opsLog()->info("{}:{} Segmentation initialization done", ZV_HERE);
    return true;
}

// Collects all values first and opens the write transaction last, so a missing archive or
// unsuitable settings throw before anything is written.
void SegUpdater::addAcquisitionSettings(const CancellationToken& token) const
{
    AcquisitionSettings settings = m_coordinator.acquisitionSettings();
    storage::CalibQualitiesList calibQualities;
    acquisition::PauseInformationList pauses;
    // Stays 0 for a .vol source; only the .xvol branch reads an overlap.
    double overlap = 0.0;
    std::optional<boost::local_time::local_date_time> date;
    const Mode mode = m_coordinator.mode();
    if (mode == Mode::XVOL_READING) {
        const storage::AsyncXvolArchive& archive = m_coordinator.mainXvolFile();
        calibQualities = archive.getCalibQualities();
        const storage::AssayIndex index = archive.index();
        overlap = index.setupMetadata().gridscanOverlap().value();
        date = index.acquisitionDate().value();
        pauses = index.pauses();
    } else if (mode != Mode::VOL) {
        logAndThrow<LogicError>(ZV_HERE, "xvol or vol file needed");
    } else {
        const std::string savePath = settings.savePath().value().string();
        // Only a warning: loading goes on, and updateVolToXvol below decides whether the settings
        // can be converted.
        if (settings.savePath().value().extension() == ".xvol") {
            opsLog()->warn("{}:{} Loading MIPs from a .vol that was acquired with Kelvo, original file: {}", ZV_HERE,
                           savePath);
        }
        storage::VolFileManager& manager = m_coordinator.mainVolFile();
        const storage::VolArchive* archive = manager.archive();
        if (!archive)
            logAndThrow<LogicError>(ZV_HERE, "xvol or vol file needed");
        try {
            // Changes the local settings, which are what gets stored, using the archive's path and
            // frame count.
            settings.updateVolToXvol(archive->path(), archive->frameCount());
        } catch (const AcquisitionSettings::UpdateVolFromXvolException&) {
            logAndThrow<RuntimeError>(ZV_HERE, "Cannot load a .vol file from a ZV-K1 acquisition, please select the "
                                               "corresponding .xvol file instead.");
        }
        date = archive->index().acquisitionDate().value();
    }
    // The last point where token can stop this step. Once the transaction is open, it runs to its
    // commit or rollback.
    token.throwIfCancelled("Task has been cancelled");

    const auto transaction = m_storage.writeTransaction();
    bool committed = false;
    try {
        // date can be dereferenced because both modes that get here have assigned it; every other
        // mode has thrown.
        transaction->setAcquisitionMetadata(settings, calibQualities, overlap, *date, pauses);
        committed = transaction->commit();
    } catch (...) {
        // Catches every exception type, since a write transaction must not be destroyed while
        // still open. The caller then sees the original exception.
        transaction->rollback();
        throw;
    }
    // A refused commit leaves the .seg without its settings: the update must not go on as if
    // they were stored.
    if (!committed)
        logAndThrow<RuntimeError>(ZV_HERE, "Storing the acquisition settings in " + m_segPath.asString() + " failed");
}

// Does more than ask: with no file open, it tries to load one with the .seg file's name, so
// /data/run.seg leads to /data/run.xvol and then /data/run.vol. A file already open is kept,
// whatever its name.
bool SegUpdater::hasOpenXvolOrVol() const
{
    const Mode mode = m_coordinator.mode();
    if (mode == Mode::VOL || mode == Mode::XVOL_READING)
        return true;
    const Path xvol = m_segPath.replaceExtension(".xvol");
    // An .xvol that exists but does not load is no final failure; the .vol is tried next.
    if (m_fileSystem.exists(xvol) && m_coordinator.load(xvol))
        return true;
    const Path vol = m_segPath.replaceExtension(".vol");
    return m_fileSystem.exists(vol) && m_coordinator.load(vol);
}

} // namespace zv::data_ops
