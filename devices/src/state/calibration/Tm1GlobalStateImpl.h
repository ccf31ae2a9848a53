#pragma once

// The working part of the TM1 global correction: its thresholds, read from the configuration once,
// the parameters being corrected and the measurements of the last two turns. A child of its state;
// device thread only.

#include <devices/support/CalibRoiParams.h>
#include <devices/state/base/BaseFullTurnStateImpl.h>

#include <cstdint>
#include <vector>

namespace zv::devices::state::calibstate {

class Tm1GlobalStateImpl : public BaseFullTurnStateImpl
{
    Q_OBJECT
public:
    /// The spot's offset from its target in one hologram, with its intensity; a rejected
    /// (too dark) hologram has weight 0 and no offset.
    struct Entry
    {
        double offsetX = 0.0;
        double offsetY = 0.0;
        double intensity = 0.0;
        double weight = 0.0;
    };

    /// Decision of the procedure: 0 undecided, 1 success, 2 failure.
    enum Status : int
    {
        Undecided = 0,
        Succeeded = 1,
        Failed = 2,
    };

    Tm1GlobalStateImpl(QObject* parent, const std::shared_ptr<ICalibrationHelper>& helper, HologramsAnalyser& analyser);

    HologramsAnalyser::Level analysisLevel() const override;

    /// Reads the analyser's TM1 records of the last turn into entries and the turn's figures.
    void measureTurn();
    bool criteriaMet() const;
    bool enoughImagesForFit() const;
    bool improving() const;
    /// The coefficient correction from the last turn's offsets; the dark holograms' corrections are
    /// filled in from an order-1 fit of the others.
    CalibRoiParams::tm1Calib_t correction() const;

    CalibRoiParams calib;
    int status = Undecided;
    double intensityThreshold;
    std::int64_t fourierOrder;
    double correctionCoeffX;
    double correctionCoeffY;
    double meanOffsetNorm = 1.0;
    std::uint64_t acceptedImages = 0;
    double previousMeanOffsetNorm = 1.0;
    std::uint64_t previousAcceptedImages = 0;
    std::vector<Entry> entries;
    double calibCrit;
    std::int64_t calibMinImages;
};

} // namespace zv::devices::state::calibstate
