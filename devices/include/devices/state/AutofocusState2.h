#pragma once

// The software autofocus: hologram sets at several heights, the sharpest one chosen by the volume generator.
// Skeleton: the constructor, setup and signals are final; the body is a stand-in (SkeletonBody)
// that finishes on its done() signal, until the operation's own sub-states replace it.
// Lives on the device thread with the rest of the top state machine.

#include <algochain/bestFocusFinder/VolumeGeneratorType.h>
#include <definitions/BandPass1024.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <zvtools/TState.h>

#include <functional>
#include <memory>

namespace zv::devices {
class HologramsAnalyser;
class ICalibrationHelper;
} // namespace zv::devices

namespace zv::devices::state {

class AutofocusState2 : public zv::TraceableState
{
    Q_OBJECT
public:
    explicit AutofocusState2(QState* parent, std::function<zv::BandPass1024()> bandPassProvider);
    ~AutofocusState2() override;

    /// Builds the sub-states; called once the calibration helper exists.
    void setup(const std::shared_ptr<ICalibrationHelper>& calibrationHelper, HologramsAnalyser& analyser);

signals:
    void resetVolGenerator();
    void setupVolGenerator(const zv::AlgorithmSettings& settings, zv::VolumeGeneratorType type);

private:
    std::function<zv::BandPass1024()> m_bandPassProvider;
};

} // namespace zv::devices::state
