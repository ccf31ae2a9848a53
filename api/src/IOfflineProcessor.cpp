#include "api/IOfflineProcessor.h"

#include "impl/OfflineReconstructionVol.h"
#include "impl/OfflineReconstructionXVol.h"

#include "api/LogAndThrow.h"

#include <algochain/IVolumeGenerator.h>
#include <zvtools/Exception.h>

#include <utility>

namespace zv::api {

namespace {

void requireGenerator(const std::unique_ptr<IVolumeGenerator>& generator)
{
    if (!generator)
        logAndThrow<LogicError>(ZV_HERE, "An offline reconstruction needs a volume generator");
}

} // namespace

std::unique_ptr<IOfflineProcessor> createOfflineProcessor(storage::AsyncXvolArchive& archive,
                                                          std::unique_ptr<IVolumeGenerator> generator,
                                                          bool removeHolograms)
{
    requireGenerator(generator);
    return std::make_unique<OfflineReconstructionXVol>(archive, removeHolograms, std::move(generator));
}

std::unique_ptr<IOfflineProcessor> createOfflineProcessor(storage::VolFileManager& fileManager,
                                                          const std::vector<std::chrono::duration<double>>& frameTimes,
                                                          std::unique_ptr<IVolumeGenerator> generator,
                                                          bool removeHolograms)
{
    requireGenerator(generator);
    return std::make_unique<OfflineReconstructionVol>(fileManager, frameTimes, removeHolograms, std::move(generator));
}

} // namespace zv::api
