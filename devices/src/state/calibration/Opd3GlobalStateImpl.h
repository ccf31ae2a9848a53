#pragma once

// The working part of the OPD3 global correction: its thresholds, read from the configuration
// once, the parameters being corrected and the measurements of the last two turns. A child of its
// state; device thread only.

#include <definitions/acquisition/Quality.h>
#include <devices/support/CalibRoiParams.h>
#include <devices/state/base/BaseFullTurnStateImpl.h>

#include <cstdint>
#include <vector>

namespace zv::devices::state::calibstate {

class Opd3GlobalStateImpl : public BaseFullTurnStateImpl
{
    Q_OBJECT
public:
    /// One hologram's OPD error and coherence; a rejected (incoherent) hologram has weight 0 and no
    /// error.
    struct Entry
    {
        double error = 0.0;
        double coherence = 0.0;
        double weight = 0.0;
    };

    /// Decision of the procedure: 0 undecided, 1 success, 2 failure.
    enum Status : int
    {
        Undecided = 0,
        Succeeded = 1,
        Failed = 2,
    };

    Opd3GlobalStateImpl(QObject* parent, const std::shared_ptr<ICalibrationHelper>& helper,
                        HologramsAnalyser& analyser);

    HologramsAnalyser::Level analysisLevel() const override;

    /// Reads the analyser's OPD3 records of the last turn into entries and the turn's figures.
    void measureTurn();
    bool criteriaMet() const;
    bool enoughHologramsForFit() const;
    bool improving() const;
    /// The quality of the last measured turn, with its log lines.
    CalibrationQuality grade() const;

    CalibRoiParams calib;
    int status = Undecided;
    int ticks;
    double meanCoherenceThreshold;
    std::int64_t fourierOrder;
    double meanErrorNorm = 10.0;
    std::uint64_t acceptedHolograms = 0;
    double totalMeanCoherence = 0.0;
    double previousMeanErrorNorm = 10.0;
    std::uint64_t previousAcceptedHolograms = 0;
    double previousTotalMeanCoherence = 0.0;
    std::vector<Entry> entries;
    double calibCrit;
    double totalCoherenceCrit;
    double lowQualityCalibCrit;
    double lowQualityCoherenceCrit;
    std::int64_t calibMinImages;
};

} // namespace zv::devices::state::calibstate
