#pragma once

// The dispatcher behind the acquiring state's one in the tests: records every call it receives,
// with the address of the elements of each frame, and answers each dispatch with a promise of its
// own that the test fulfils or rejects (or, when told, fulfilled at once).

#include <definitions/MicroscopeDescription.h>
#include <definitions/acquisition/Quality.h>
#include <definitions/stage/Location.h>
#include <framestore/FrameKinds.h>
#include <framestore/IImageDispatcher.h>

#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace zv::webpanel::test {

class RecordingDispatcher : public zv::framedata::IImageDispatcher
{
public:
    using Promise = QtPromise::QPromise<void>;

    struct Call
    {
        std::string operation;
        std::vector<long long> values;
        /// The frame's elements as the dispatcher received them; null for the qualities.
        const void* elements = nullptr;
    };

    bool start(const zv::MicroscopeDescription&, const zv::SetupMetadata&, const zv::AlgorithmSettings&,
               const zv::HardwareAutofocusSettings&) override
    {
        calls.push_back({"start", {}, nullptr});
        return startAnswer;
    }
    void finish(bool failed) override { calls.push_back({"finish", {failed}, nullptr}); }
    Promise dispatch(int cycle, const zv::Location&, int index, std::size_t positions, zv::FocusQuality q) override
    {
        return record({"focus", {cycle, index, static_cast<long long>(positions), static_cast<int>(q)}, nullptr});
    }
    Promise dispatch(int cycle, const zv::Location&, zv::CalibrationQuality q) override
    {
        return record({"calibration", {cycle, static_cast<int>(q)}, nullptr});
    }
    Promise dispatch(const zv::framedata::DevelStack& stack) override { return record({"devel", {}, stack.data()}); }
    Promise dispatch(const zv::framedata::HoloStack& stack, bool withVolume) override
    {
        return record({"holograms", {withVolume}, stack.data()});
    }
    Promise dispatch(const zv::framedata::WhiteLight& image) override
    {
        return record({"white light", {}, image.data()});
    }
    Promise dispatch(const zv::framedata::FluoImage& image) override
    {
        return record({"fluorescence", {}, image.data()});
    }
    Promise dispatch(const zv::framedata::RIVol& volume) override { return record({"volume", {}, volume.data()}); }

    std::vector<Call> calls;
    std::vector<Promise::Resolve> resolvers;
    std::vector<Promise::Reject> rejecters;
    bool startAnswer = true;
    /// Dispatches fulfilled at once instead of waiting for the test.
    bool fulfilAtOnce = false;
    /// Run at each call, before it is recorded (what the caller's side has seen by then).
    std::function<void(const std::string&)> onCall;

private:
    Promise record(Call call)
    {
        if (onCall)
            onCall(call.operation);
        calls.push_back(std::move(call));
        if (fulfilAtOnce)
            return Promise::resolve();
        return Promise([this](const Promise::Resolve& resolve, const Promise::Reject& reject) {
            resolvers.push_back(resolve);
            rejecters.push_back(reject);
        });
    }
};

} // namespace zv::webpanel::test
