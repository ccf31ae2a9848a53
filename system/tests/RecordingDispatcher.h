#pragma once

// A dispatcher of images that records every call it receives, in order, on the thread that makes
// them: the target of the forwarder's tests and of the system's image routing.

#include <framestore/IImageDispatcher.h>

#include <qtpromise/QPromise.h>

#include <string>
#include <utility>
#include <vector>

namespace zv::system::test {

using Promise = QtPromise::QPromise<void>;

/// One call as the target saw it: the operation, the addresses of the objects passed by reference
/// and the plain values.
struct Call
{
    std::string operation;
    std::vector<const void*> objects;
    std::vector<long long> values;

    bool operator==(const Call&) const = default;
};

/// Records every call and answers each dispatch with a pending promise of its own, settled by the
/// test, or with a fulfilled one when settleAtOnce is set (a whole acquisition writing into it).
class RecordingDispatcher : public framedata::IImageDispatcher
{
public:
    bool start(const MicroscopeDescription& microscope, const SetupMetadata& setup,
               const AlgorithmSettings& algorithmSettings, const HardwareAutofocusSettings& autofocusSettings) override
    {
        calls.push_back({"start", {&microscope, &setup, &algorithmSettings, &autofocusSettings}, {}});
        return startAnswer;
    }
    void finish(bool failed) override { calls.push_back({"finish", {}, {failed}}); }
    Promise dispatch(int cycleNumber, const Location& location, int gridscanIndex, std::size_t nbGridscans,
                     FocusQuality quality) override
    {
        return record({"focus quality",
                       {&location},
                       {cycleNumber, gridscanIndex, static_cast<long long>(nbGridscans), static_cast<int>(quality)}});
    }
    Promise dispatch(int cycleNumber, const Location& location, CalibrationQuality quality) override
    {
        return record({"calibration quality", {&location}, {cycleNumber, static_cast<int>(quality)}});
    }
    Promise dispatch(const framedata::DevelStack& stack) override { return record({"devel", {&stack}, {}}); }
    Promise dispatch(const framedata::HoloStack& stack, bool withVolume) override
    {
        return record({"holograms", {&stack}, {withVolume}});
    }
    Promise dispatch(const framedata::WhiteLight& image) override { return record({"white light", {&image}, {}}); }
    Promise dispatch(const framedata::FluoImage& image) override { return record({"fluorescence", {&image}, {}}); }
    Promise dispatch(const framedata::RIVol& volume) override { return record({"volume", {&volume}, {}}); }

    std::vector<Call> calls;
    std::vector<Promise::Resolve> resolvers;
    bool startAnswer = true;
    bool settleAtOnce = false;

private:
    Promise record(Call call)
    {
        calls.push_back(std::move(call));
        if (settleAtOnce)
            return Promise::resolve();
        return Promise([this](const Promise::Resolve& resolve) { resolvers.push_back(resolve); });
    }
};

} // namespace zv::system::test
