#pragma once

// The software autofocus: records one turn of the arm at the POLAR level (or reuses the analyser's
// valid POLAR set), reconstructs a refractive-index volume of it, asks the best-focus finder how
// many slices the sharpest one lies from the middle and asks the microscope for the stage move
// that brings it there (moveStageZ; the microscope answers with movementDone). The holograms stay
// valid for a single hologram set that follows, unless the offset exceeds the configuration's
// threshold.
//
// Threads: lives on the device thread; resetVolGenerator and setupVolGenerator are emitted there
// (the microscope posts them), and the reconstruction runs there, synchronously.

#include <devices/state/Autofocus2StateImpl.h>
#include <devices/state/base/BaseFullTurnState.h>

#include <algochain/bestFocusFinder/VolumeGeneratorType.h>
#include <definitions/BandPass1024.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <properties/Quantity.h>

#include <QString>

#include <functional>
#include <memory>

namespace zv::devices::state {

class AutofocusState2 : public BaseFullTurnState
{
    Q_OBJECT
public:
    using BandPassProvider = std::function<zv::BandPass1024()>;

    AutofocusState2(QState* parent, BandPassProvider bandPassProvider);
    ~AutofocusState2() override;

    /// Whether the software autofocus may run in the application named applicationName with the
    /// application configuration's autofocus switch.
    static bool allowedFor(const QString& applicationName, bool switchedOn);

    BaseFullTurnStateImpl* makePimpl(const std::shared_ptr<ICalibrationHelper>& calibrationHelper,
                                     HologramsAnalyser& analyser) override;
    /// Only after setup.
    Autofocus2StateImpl& pimpl() const override;
    /// Null before setup.
    Autofocus2StateImpl* implementation() const { return m_pimpl; }

public slots:
    /// The stage move asked for by moveStageZ has ended.
    void movementDone();

signals:
    /// Destroys the reconstruction tools (nothing before setup).
    void resetVolGenerator();
    /// Builds the reconstruction tools, when this application may run the autofocus.
    void setupVolGenerator(const zv::AlgorithmSettings& settings, zv::VolumeGeneratorType type);
    /// The relative z move, in metres, that brings the sample into focus.
    void moveStageZ(zv::Distance delta) const;

protected:
    FullTurn initialise() override;
    AnalysisResult analyse() override;
    FullTurn update() override;
    void finalise() override;

private:
    void onResetVolGenerator();
    void onSetupVolGenerator(const zv::AlgorithmSettings& settings, zv::VolumeGeneratorType type);

    BandPassProvider m_bandPassProvider;
    Autofocus2StateImpl* m_pimpl = nullptr;
};

} // namespace zv::devices::state
