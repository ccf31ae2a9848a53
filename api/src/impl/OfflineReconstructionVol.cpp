/*
 * Works through a list of frame times in order: for each it reads the holograms, has the generator
 * compute a volume and writes that volume to the same archive. run() gives the loop to
 * offline::runJob, which turns its bool or exception into the future's outcome. m_currentFrame
 * links the steps: reconstructFrames() advances it only after store() has succeeded, because
 * store() uses it to pick the holograms to remove.
 */
#include "impl/OfflineReconstructionVol.h"

#include "impl/OfflineReconstructionSteps.h"

#include "api/LogAndThrow.h"

#include <algochain/IVolumeGenerator.h>
#include <framestore/serialization/SerializeFormat.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <zvtools/Exception.h>

#include <cmath>
#include <exception>
#include <utility>

namespace zv::api {

// m_currentFrame points into the member copy of the times, not the caller's vector, so
// m_frameTimes must stay declared before it and must not be modified later.
OfflineReconstructionVol::OfflineReconstructionVol(storage::VolFileManager& fileManager,
                                                   const std::vector<Seconds>& frameTimes, bool removeHolograms,
                                                   std::unique_ptr<IVolumeGenerator> generator)
    : m_fileManager(fileManager), m_frameTimes(frameTimes), m_currentFrame(m_frameTimes.cbegin()),
      m_generator(std::move(generator)), m_future(QFutureInterfaceBase::NoState),
      m_failure(std::make_shared<std::string>()), m_removeHolograms(removeHolograms)
{
}

OfflineReconstructionVol::~OfflineReconstructionVol() = default;

QFuture<bool> OfflineReconstructionVol::future()
{
    return m_future.future();
}

// Read the text once the future has finished; until then runJob and store() may still write it.
std::shared_ptr<const std::string> OfflineReconstructionVol::failure() const
{
    return m_failure;
}

void OfflineReconstructionVol::run()
{
    offline::runJob(
        m_future, [this] { return reconstructFrames(); }, *m_failure);
}

bool OfflineReconstructionVol::reconstructFrames()
{
    bool result = true;
    const double count = static_cast<double>(m_frameTimes.size());
    while (m_currentFrame != m_frameTimes.cend() && !m_future.isCanceled()) {
        const double index = static_cast<double>(m_currentFrame - m_frameTimes.cbegin());
        // Counts frames already done: three frames give 0, 33 and 67. An empty list never enters
        // the loop, so count is not zero here.
        m_future.setProgressValue(static_cast<int>(std::lround(100.0 * index / count)));
        storage::VolArchive* archive = m_fileManager.archive();
        if (archive == nullptr)
            logAndThrow<LogicError>(ZV_HERE, "No vol file is open for the offline reconstruction");
        offline::setDigitalRefocus(*m_generator, *archive);
        const framedata::HoloStack stack = offline::hologramsAt(*archive, *m_currentFrame);
        result = store(offline::reconstruct(*m_generator, stack));
        if (!result)
            break;
        ++m_currentFrame;
    }
    return result;
}

bool OfflineReconstructionVol::store(const framedata::RIVol& volume)
{
    // A failed write is the job's false result, not an error of its own: nothing is logged, and
    // its text is the job's reason.
    try {
        storage::VolArchive* archive = m_fileManager.archive();
        if (archive == nullptr) {
            *m_failure = "the file was closed";
            return false;
        }
        archive->putFrameData(volume, false, SerializeFormat::TIFF, "");
        // Removal follows the write, so a putFrameData that throws leaves the holograms in place.
        if (m_removeHolograms)
            m_fileManager.removeHolograms(*m_currentFrame);
        emit m_fileManager.framesChanged();
        return true;
    } catch (const std::exception& error) {
        *m_failure = error.what();
        return false;
    }
}

} // namespace zv::api
