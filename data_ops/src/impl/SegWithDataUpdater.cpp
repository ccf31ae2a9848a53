/*
 * Runs one update of the segmentation storage from the archive the coordinator has open. create()
 * picks the concrete updater; update() then dispatches on the coordinator's mode to a virtual
 * method for .xvol or .vol data and turns exceptions into a false result with a segUpdateFinished
 * message. Cancelling is cooperative: cancel() sets an atomic flag, which the subclasses poll
 * through throwIfCancelled().
 */
#include "data_ops/SegWithDataUpdater.h"

#include "data_ops/LogAndThrow.h"
#include "impl/SegWithFluoUpdaterImpl.h"
#include "impl/SegWithMipsUpdaterImpl.h"

#include <storage/OpenedFilesCoordinator.h>
#include <zvtools/Exception.h>

#include <QException>
#include <QString>

#include <string>

namespace zv::data_ops {

using Mode = storage::OpenedFilesCoordinator::Mode;

std::unique_ptr<SegWithDataUpdater> SegWithDataUpdater::create(SegUpdateType type,
                                                               storage::OpenedFilesCoordinator& coordinator,
                                                               storage::SegmentationStorage& storage)
{
    switch (type) {
    case SegUpdateType::Mips:
        return std::make_unique<SegWithMipsUpdaterImpl>(coordinator, storage);
    case SegUpdateType::Fluo:
        return std::make_unique<SegWithFluoUpdaterImpl>(coordinator, storage);
    }
    logAndThrow<RuntimeError>(ZV_HERE, "Unsupported type.");
}

// Keeps plain pointers to both arguments, so they must outlive the updater.
SegWithDataUpdater::SegWithDataUpdater(storage::OpenedFilesCoordinator& coordinator,
                                       storage::SegmentationStorage& storage)
    : m_coordinator(&coordinator), m_storage(&storage)
{
}

SegWithDataUpdater::~SegWithDataUpdater() = default;

bool SegWithDataUpdater::update()
{
    // The flag is cleared at the start, so cancel() affects only a run already under way.
    m_cancelled.store(false);
    bool result = false;
    std::string message;
    try {
        const Mode mode = m_coordinator->mode();
        // A mode that matches neither branch leaves result false and message empty.
        if (mode == Mode::XVOL_READING || mode == Mode::XVOL_WRITING)
            result = updateSegFromXvol();
        else if (mode == Mode::VOL)
            result = updateSegFromVol();
    } catch (const UserCancel&) {
        result = false;
        message = "Cancelled by the user";
    } catch (const QException&) {
        // QException derives from std::exception, so this handler has to stand before the general
        // one to be reached.
        result = false;
        message = "Seg fluo update failed";
    } catch (const std::exception& e) {
        result = false;
        message = std::string("Seg fluo update failed with error message: ") + e.what();
        opsLog()->error("{}:{} {}", ZV_HERE, message);
    }
    emit m_events.segUpdateFinished(result, QString::fromStdString(message));
    return result;
}

std::uint64_t SegWithDataUpdater::getNumberOfImagesToUpdate() const
{
    const Mode mode = m_coordinator->mode();
    if (mode == Mode::XVOL_READING || mode == Mode::XVOL_WRITING)
        return numberOfImagesToUpdateFromXvol();
    return numberOfImagesToUpdateFromVol();
}

void SegWithDataUpdater::cancel()
{
    m_cancelled.store(true);
}

void SegWithDataUpdater::throwIfCancelled() const
{
    if (m_cancelled.load())
        throw UserCancel();
}

} // namespace zv::data_ops
