// The vol copy of the export: a new archive of the selected frames, written to a hidden temporary
// archive beside the output file and renamed into place once saved, closed and synced.

#include "ExportProcess_p.h"

#include "export_core/LogAndThrow.h"

#include <storage/vol_files/VolArchive.h>

#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/sarnik/zv_paths.h>
#include <foundation/AtomicFile.h>
#include <framestore/FrameDataType.h>
#include <framestore/serialization/SerializeFormat.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv::export_core {

// ---- vol copy ----

void Process_P::exportVolFrame()
{
    const auto* vol = dynamic_cast<const VolOptions*>(m_options.get());
    if (vol == nullptr || !m_destination)
        logAndThrow<LogicError>(ZV_HERE, "A vol copy needs vol options");
    m_log->info("{}:{} configuring exportingVolFrame with includeHolograms={} and compress={}", ZV_HERE,
                vol->includeHolograms, vol->compress);
    act_on(DescriptionAction([this](const storage::FrameDescription& description, std::size_t frameIndex) {
        copyVolFrame(description, frameIndex);
    }));
}

const boost::filesystem::path& Process_P::volCopyFile() const
{
    return m_destinationFile;
}

void Process_P::beginVolCopy()
{
    storage::VolArchive& source = archive();
    const storage::AcquisitionIndex& sourceIndex = source.index();
    // The stacks go inside the copy, whatever the user configuration does with an acquisition's
    // stacks: the renamed file is then complete by itself.
    m_destination->setHologramPlacement(storage::VolArchive::HologramPlacement::Inside);
    m_destinationCreated = true;
    m_destination->create(sourceIndex.microscopeDescription(), sourceIndex.acquisitionSettings(),
                          AlgorithmSettings(sourceIndex.reconstructionData(), sourceIndex.reconstructionSettings(),
                                            sourceIndex.regularizationSettings(), sourceIndex.mipSettings()),
                          sourceIndex.hwafSettings());
    storage::AcquisitionIndex index = sourceIndex;
    index.frames().clear();
    index.files().clear();
    index.computables().clear();
    m_destination->updateIndex(index);
    // Copied: the listed records are not kept across the reads below.
    const storage::AcquiredFileList files = sourceIndex.files();
    for (const storage::AcquiredFile& file : files)
        m_destination->putRawFile(file, source.rawFileData(file));
}

void Process_P::copyVolFrame(const storage::FrameDescription& /*description*/, std::size_t frameIndex)
{
    const auto& vol = static_cast<const VolOptions&>(*m_options);
    storage::VolArchive& source = archive();
    const Seconds time = source.indexToFrame(frameIndex);

    storage::FrameIndex record = source.frameIndex(time);
    const bool hasRiVol = record.description().hasRiVol().value();
    record.files().clear();
    // What the frame holds is what the copy stores for it: the stored files set these again.
    record.description().hasRiVol() = false;
    record.description().hasHolograms() = false;
    m_destination->updateFrameIndex(record);

    const bool wantRaw = vol.includeHolograms || static_cast<bool>(vol.volumeFromRawData);
    const std::vector<framedata::HoloStack> stacks =
        wantRaw ? source.frameData<framedata::HoloStack>(time) : std::vector<framedata::HoloStack>();
    std::optional<framedata::RIVol> volume;
    if (!vol.recomputeVolumes && hasRiVol) {
        // A description may claim a volume the frame does not hold.
        std::vector<framedata::RIVol> volumes = source.frameData<framedata::RIVol>(time);
        if (!volumes.empty())
            volume = std::move(volumes.front());
    }
    if (wantRaw && !stacks.empty()) {
        if (vol.includeHolograms)
            m_destination->putFrameData(stacks.front(), false, SerializeFormat::TIFF, std::string());
        if (!volume && vol.volumeFromRawData)
            volume = vol.volumeFromRawData(stacks.front());
    }
    if (volume)
        m_destination->putFrameData(
            *volume, false, vol.compress ? SerializeFormat::TIFF8_JPEG : SerializeFormat::TIFF16, std::string());

    const std::string stackType = StringToFrameDataType(FrameDataType::HologramStack);
    const std::string volumeType = StringToFrameDataType(FrameDataType::RIVolume);
    const storage::FrameIndex stored = source.frameIndex(time);
    for (const storage::AcquiredFile& file : stored.files()) {
        const std::string type = file.frameDataType().value();
        if (type != stackType && type != volumeType)
            m_destination->putRawFile(time, file, source.rawFileData(time, file));
    }
}

void Process_P::finishVolCopy()
{
    const auto& vol = static_cast<const VolOptions&>(*m_options);
    m_destination->save(nullptr);
    m_destination->close(false);
    // Saved with every file inside: what is left of the working directory is empty.
    boost::system::error_code ignored;
    const boost::filesystem::path workdir = getWorkingDir(m_destinationFile);
    if (boost::filesystem::is_directory(workdir, ignored) && boost::filesystem::is_empty(workdir, ignored))
        boost::filesystem::remove(workdir, ignored);
    // On the disk before it takes the name: a crash after the rename finds the whole archive.
    if (const FileReplaceResult kept = putFileInPlace(m_destinationFile, vol.outputFile); !kept.ok()) {
        const std::string message = "Could not open file: " + vol.outputFile.string();
        logAndThrow<std::runtime_error>(logger::located(ZV_HERE, message + " (" + kept.reason + ")"), message,
                                        spdlog::level::err);
    }
    m_destinationKept = true;
}

void Process_P::discardVolCopy() noexcept
{
    if (!m_destination || !m_destinationCreated || m_destinationKept)
        return;
    try {
        m_destination->close(true);
    } catch (const std::exception& error) {
        m_log->warn("{}:{} the unfinished copy {} was not closed: {}", ZV_HERE, m_destinationFile.string(),
                    error.what());
    }
    boost::system::error_code ignored;
    boost::filesystem::remove(m_destinationFile, ignored);
    boost::filesystem::remove_all(getWorkingDir(m_destinationFile), ignored);
    m_destinationCreated = false;
    m_log->debug("{}:{} the unfinished copy {} was removed", ZV_HERE, m_destinationFile.string());
}

} // namespace zv::export_core
