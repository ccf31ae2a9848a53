#pragma once

// The working part of a calibration check: its thresholds, read from the configuration once, and
// the outcome of the last analysis. A child of its state; device thread only.

#include "devices/state/calibration/CalibCheckState.h"

#include <devices/state/base/BaseFullTurnStateImpl.h>

#include <cstdint>

namespace zv::devices::state::calibstate {

class CalibCheckState::Pimpl : public BaseFullTurnStateImpl
{
    Q_OBJECT
public:
    Pimpl(CalibCheckState& state, const std::shared_ptr<ICalibrationHelper>& helper, HologramsAnalyser& analyser,
          bool post);

    HologramsAnalyser::Level analysisLevel() const override;

    /// Non-zero when the last analysis found the calibration invalid.
    std::int32_t failed = 1;
    float target = 0.0f;
    float meanCoh = 0.0f;
    float coherenceProportion;
    float meanCoherenceThreshold;
    std::uint64_t calibMinImages;
};

} // namespace zv::devices::state::calibstate
