#include <system/SystemReconstructionProvider.h>

#include <system/LogAndThrow.h>

#include <algochain/VolumeGenerator.h>
#include <api/IOfflineProcessor.h>
#include <api/OfflineProcessorThreadRunner.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/sarnik/appsettings.h>
#include <foundation/ReleasedVersions.h>
#include <foundation/VersionNumber.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/vol_files/index/AcquisitionIndex.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <storage/xvol_files/index/AssayIndex.h>
#include <zvtools/Exception.h>

#include <string>

namespace zv {

namespace {

using Mode = storage::OpenedFilesCoordinator::Mode;

/// Refuses data written by a version this one does not reconstruct.
void checkDataVersion(const std::string& versionText)
{
    const VersionNumber version = VersionNumber::fromFullString(versionText);
    if (version < MinimumReconstructionVersion || version > VersionNumber::currentVersion) {
        system::logAndThrow<acquisition::ReconstructionIncompatibleVersion>(
            ZV_HERE,
            "Cannot perform reconstruction, data was acquired with an incompatible version: " + version.str(false)
                + ". Please finish reconstruction with that version before opening it again.");
    }
}

template <class Index>
AlgorithmSettings settingsOf(const Index& index)
{
    return AlgorithmSettings(index.reconstructionData(), index.reconstructionSettings(), index.regularizationSettings(),
                             index.mipSettings());
}

} // namespace

SystemReconstructionProvider::SystemReconstructionProvider(storage::OpenedFilesCoordinator& coordinator)
    : m_coordinator(coordinator)
{
}

SystemReconstructionProvider::~SystemReconstructionProvider() = default;

bool SystemReconstructionProvider::reconstructionNeeded() const
{
    switch (m_coordinator.mode()) {
    case Mode::VOL: {
        storage::VolArchive* archive = m_coordinator.mainVolFile().archive();
        return archive && !archive->pendingFrames(-1, -1).empty();
    }
    case Mode::XVOL_READING:
        return m_coordinator.mainXvolFile().reconstructionNeeded();
    default:
        system::systemLog()->error("{}:{} Was requested whether reconstruction was needed while storage not in "
                                   "XVOL_OPEN or VOL_OPEN mode. This probably indicates a deeper underlying issue.",
                                   ZV_HERE);
        return false;
    }
}

QFuture<bool> SystemReconstructionProvider::start(const std::vector<std::chrono::duration<double>>& frameTimes)
{
    if (!reconstructionNeeded())
        system::logAndThrow<LogicError>(ZV_HERE,
                                        "IReconstructionProvider::start() requested while reconstruction not needed.");
    const bool removeHolograms = !appConfig::UserConfig::getInstance()->saveHolograms();

    std::unique_ptr<api::IOfflineProcessor> job;
    if (m_coordinator.mode() == Mode::VOL) {
        storage::VolFileManager& manager = m_coordinator.mainVolFile();
        const storage::AcquisitionIndex& index = manager.index();
        checkDataVersion(index.sarnikVersion().value());
        auto generator = makeVolumeGenerator(settingsOf(index));
        const std::vector<std::chrono::duration<double>> frames =
            frameTimes.empty() ? manager.archive()->pendingFrames(-1, -1) : frameTimes;
        job = api::createOfflineProcessor(manager, frames, std::move(generator), removeHolograms);
    } else {
        storage::AsyncXvolArchive& archive = m_coordinator.mainXvolFile();
        const storage::AssayIndex index = archive.index();
        checkDataVersion(index.sarnikVersion().value());
        job = api::createOfflineProcessor(archive, makeVolumeGenerator(settingsOf(index)), removeHolograms);
    }
    m_failure = job->failure();
    auto* runner = new api::OfflineProcessorThreadRunner(std::move(job), &m_coordinator);
    runner->setAutoDelete(true);
    // The job writes into the open file: whoever closes that file first stops the job.
    m_coordinator.attachJob(QFuture<void>(runner->future()));
    return runner->future();
}

std::string SystemReconstructionProvider::failure() const
{
    return m_failure ? *m_failure : std::string();
}

std::unique_ptr<IVolumeGenerator> SystemReconstructionProvider::makeVolumeGenerator(
    const AlgorithmSettings& settings) const
{
    return std::make_unique<algochain::VolumeGenerator>(settings, 1);
}

} // namespace zv
