#include "impl/OfflineReconstructionSteps.h"

#include "api/LogAndThrow.h"

#include <algochain/IVolumeGenerator.h>
#include <definitions/ZvModel.h>
#include <logging/Guard.h>
#include <logging/Logger.h>
#include <storage/vol_files/VolArchive.h>
#include <zvtools/Exception.h>

#include <exception>
#include <string>
#include <tuple>
#include <vector>

namespace zv::api::offline {

bool digitalRefocusFor(const storage::VolArchive& archive)
{
    const std::string model = archive.index().microscopeDescription().model().value();
    return !hasHardwareAutofocus(modelFromId(model));
}

void setDigitalRefocus(IVolumeGenerator& generator, const storage::VolArchive& archive)
{
    generator.enableDigitalRefocus(digitalRefocusFor(archive));
}

framedata::HoloStack hologramsAt(storage::VolArchive& archive, Seconds time)
{
    std::vector<framedata::HoloStack> stacks = archive.frameData<framedata::HoloStack>(time);
    if (stacks.empty())
        logAndThrow<LogicError>(ZV_HERE, "Specified frame has no data to be reconstructed");
    return stacks.front();
}

framedata::RIVol reconstruct(IVolumeGenerator& generator, const framedata::HoloStack& stack)
{
    generator.run(stack);
    return std::get<0>(generator.getResult());
}

void runJob(QFutureInterface<bool>& future, const std::function<bool()>& body, std::string& failure)
{
    static constexpr const char* failed = "Offline reconstruction failed";
    future.reportStarted();
    future.setProgressRange(0, 100);
    bool result = false;
    logger::guard(
        "Api", ZV_HERE, failed, [&] { result = body(); }, [&](const std::string& what) { failure = what; });
    // Whoever reports the outcome tells the user why; a cancelled job failed at nothing.
    if (result || future.isCanceled())
        failure.clear();
    else
        failure = failure.empty() ? std::string(failed) : std::string(failed) + ": " + failure;
    finishJob(future, result);
}

void finishJob(QFutureInterface<bool>& future, bool result)
{
    // reportResult refuses a cancelled or finished future under the interface's own lock; the job
    // is the only one that reports, so a result present now stays the only one.
    if (future.resultCount() == 0)
        future.reportResult(result);
    future.reportFinished();
}

} // namespace zv::api::offline
