#pragma once

// The laser-spot (hardware) autofocus: from a reference spot position given with the start request,
// takes one image, computes the stage displacement that brings the spot back to the reference,
// asks for the move and repeats until the displacement is below minStageDisplacement or the
// iteration budget (maxIterations moves) is used up. When the budget ends without meeting the
// criterion it warns and emits notConverged with the last displacement before success.
//
// Sub-states: "initializing" (initial), the snapshot "hardwareAutofocusSnapshot", "processing",
// final "finished", final "errorFinish" (emits finishedWithError) and final "aborted", entered
// from any step on the device-thread object's operationAbortRequested (emits aborted). An entry
// that cannot be used (not a signal with one argument) is reported as the facade's unexpected
// error and ends in "errorFinish"; nothing leaves the machine's handlers.
//
// Threads: lives on the device thread with the top state machine; every call there.

#include <devices/AutofocusLaserSettings.h>
#include <devices/state/base/BaseHardwareAutofocusState.h>

#include <definitions/acquisition/FocusInfo.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zv::devices::state {

class HardwareAutofocusState : public BaseHardwareAutofocusState
{
    Q_OBJECT
public:
    explicit HardwareAutofocusState(QState* parent);
    ~HardwareAutofocusState() override;

    /// Builds the sub-states and their transitions and copies the device-thread object's current
    /// laser-spot settings. Once, on the device thread.
    void setup(Morvane_P& p) override;
    void movementDone() override;
    void movementRefused() override;

    /// The displacement in micrometres that brings the spot at (spotX, spotY) to the reference,
    /// clamped to the one that moves the spot by half the image (rows, columns) along the axis;
    /// clamped tells whether it was. Throws zv::RuntimeError "Wrong sensitivity value: <s>" (logged)
    /// for a sensitivity below 0.0001.
    struct Displacement
    {
        double computed = 0.0;
        double used = 0.0;
        bool clamped = false;
    };
    static Displacement displacement(const AutofocusSensitivity& sensitivity, double spotX, double spotY,
                                     double referenceX, double referenceY, int rows, int columns);

    const AutofocusLaserSettings& laserSettings() const { return m_settings; }
    std::uint64_t iteration() const { return m_iteration; }

signals:
    void success();
    void finishedWithError();
    void newImage(const zv::devices::AutofocusSensitivity& sensitivity, std::uint64_t iteration,
                  const PlaneData<unsigned char>& image);
    void initialized();
    void startNewIteration();
    void error();
    /// The iteration budget ended without meeting the criterion; the last move (metres) was not
    /// checked by another image. Emitted just before success.
    void notConverged(zv::Distance lastDisplacement);
    /// Ended by the microscope's operationAbortRequested ("aborted", final), at any step: neither
    /// success nor error.
    void aborted();

protected:
    void onEntry(QEvent* event) override;

private:
    void initialize();
    void process();
    void processLastImage();

    Morvane_P* m_p = nullptr;
    AutofocusLaserSettings m_settings;
    std::unique_ptr<FocusInfo::Coordinates> m_reference;
    std::uint64_t m_iteration = 1;
    double m_lastDisplacement = 0.0; // micrometres
    std::optional<std::string> m_entryError;
    /// Ended by an abort since its last entry: a move's completion that comes after is dropped.
    bool m_aborted = false;
};

} // namespace zv::devices::state
