/*
 * Defines which phases an .xvol export and a .seg export consist of, and builds a coordinator for
 * each. The coordinator calls setup, then createPhases twice per run: once through foldersToClear
 * to learn the folders, once for the phases it executes. createPhases therefore has to name the
 * same folders both times. The lists hold references to the archive or storage, which must stay
 * alive as long as the coordinator.
 */
#include "coordinators/PhaseLists.h"

#include "data_ops/DataOps.h"
#include "data_ops/GenericPhase.h"
#include "data_ops/LogAndThrow.h"
#include "data_ops/PhaseCoordinator.h"
#include "phases/FluoPhase.h"
#include "phases/MipPhase.h"
#include "phases/SegmentationEventsPhase.h"
#include "phases/SegmentationImagesPhase.h"
#include "phases/SegmentationMetricsPhase.h"
#include "phases/StitchFluoPhase.h"
#include "phases/StitchRiPhase.h"
#include "utils/ExtractionPaths.h"

#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/xvol_files/AsyncXvolArchive.h>

#include <exception>

namespace zv::data_ops {

// ---- .xvol ----

VolPhaseList::VolPhaseList(const storage::OpenedFilesCoordinator& coordinator) : m_archive(coordinator.mainXvolFile())
{
}

// Nothing has to be read in advance, as the folder names below are fixed.
bool VolPhaseList::setup()
{
    return true;
}

std::vector<std::unique_ptr<GenericPhase>> VolPhaseList::createPhases(const boost::filesystem::path& outputFolder)
{
    std::vector<std::unique_ptr<GenericPhase>> phases;
    phases.push_back(std::make_unique<MipPhase>(outputFolder / "MIPs", m_archive));
    phases.push_back(std::make_unique<FluoPhase>(outputFolder / "Fluo", m_archive));
    phases.push_back(std::make_unique<StitchRiPhase>(outputFolder / "Stitched", m_archive));
    // Shares its folder with the phase before it. That works because old folders are removed
    // before the first phase runs, not by each phase, so the first phase's files are kept.
    phases.push_back(std::make_unique<StitchFluoPhase>(outputFolder / "Stitched", m_archive));
    return phases;
}

// ---- .seg ----

SegmentationPhaseList::SegmentationPhaseList(const storage::SegmentationStorage& storage, storage::ResultId resultId)
    : m_storage(storage), m_resultId(resultId)
{
}

bool SegmentationPhaseList::setup()
{
    try {
        const auto transaction = m_storage.readTransaction();
        // createPhases needs this name for its folders and hands it to the phases, so a run
        // without a successful setup must not get that far. A failed read becomes false, which the
        // coordinator reports as a failed export.
        m_resultName = transaction->getResult(m_resultId).name;
        return true;
    } catch (const std::exception& error) {
        opsLog()->error("{}:{} Couldn't setup the phase list {}", ZV_HERE, error.what());
        return false;
    }
}

// With /data/run.seg and a result name A1 that safePathComponent leaves as it is, the folder is
// /data/run_extracted_data/analytics/A1.
boost::filesystem::path SegmentationPhaseList::resultFolder(const boost::filesystem::path& outputFolder) const
{
    const boost::filesystem::path folder = outputFolder / "analytics" / safePathComponent(m_resultName);
    // foldersToClear also comes through here, so a name that leads outside stops the run before
    // anything is deleted.
    requireInside(folder, outputFolder);
    return folder;
}

std::vector<std::unique_ptr<GenericPhase>> SegmentationPhaseList::createPhases(
    const boost::filesystem::path& outputFolder)
{
    // The name is part of the path, so exporting one result does not clear the folders of a result
    // whose path component differs.
    const boost::filesystem::path base = resultFolder(outputFolder);
    std::vector<std::unique_ptr<GenericPhase>> phases;
    phases.push_back(std::make_unique<SegmentationImagesPhase>(base / "MIPs", base / "fluos", base / "masks",
                                                               base / "overlays", m_storage, m_resultId, m_resultName));
    phases.push_back(std::make_unique<SegmentationMetricsPhase>(base / "metrics", m_storage, m_resultId, m_resultName));
    phases.push_back(std::make_unique<SegmentationEventsPhase>(base / "events", m_storage, m_resultId, m_resultName));
    return phases;
}

// ---- factories ----

std::unique_ptr<IPhaseCoordinator> createPhaseCoordinator(const storage::OpenedFilesCoordinator& coordinator,
                                                          FolderOpener opener)
{
    // The archive's own path decides where the output goes: next to the .xvol file.
    return std::make_unique<PhaseCoordinator>(std::make_unique<VolPhaseList>(coordinator),
                                              coordinator.mainXvolFile().path(), std::move(opener));
}

std::unique_ptr<IPhaseCoordinator> createSegmentationCoordinator(const storage::SegmentationStorage& storage,
                                                                 const boost::filesystem::path& segPath,
                                                                 storage::ResultId resultId, FolderOpener opener)
{
    return std::make_unique<PhaseCoordinator>(std::make_unique<SegmentationPhaseList>(storage, resultId), segPath,
                                              std::move(opener));
}

} // namespace zv::data_ops
