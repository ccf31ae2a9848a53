#pragma once

// The base of the operation states that record one hologram set over one turn of the arm,
// analyse it and repeat when the analysis asks for it. It owns the sub-state machine
// (Initialising, FullTurnRecordingState, Analysing, Updating and the final states Finalising,
// AbortedByUser, ErrorState) and its bookkeeping; a subclass supplies the procedure through the
// six virtual operations and an implementation object derived from BaseFullTurnStateImpl.
//
// Threads: everything runs on the device thread. An exception thrown by a subclass operation or
// by the hardware is caught here and ends the run in ErrorState with UnexpectedDeviceError.

#include <zvtools/TState.h>
#include <zvtools/ZVError.h>

#include <QList>
#include <QMetaObject>
#include <QPointer>

#include <memory>
#include <optional>

class QAbstractTransition;

namespace zv::devices {
class HologramsAnalyser;
class ICalibrationHelper;
} // namespace zv::devices

namespace zv::devices::state {

class BaseFullTurnStateImpl;
class FullTurnRecordingState;

class BaseFullTurnState : public zv::TraceableState
{
    Q_OBJECT
public:
    /// The answer of initialise and update. Any other value is treated like Pending.
    enum class FullTurn : int
    {
        Start = 0,   ///< record a new turn
        Skip = 1,    ///< analyse again without a new turn
        Pending = 2, ///< neither: wait for an outside event
    };

    /// The answer of analyse. Any other value is treated like Pending.
    enum class AnalysisResult : int
    {
        Converged = 0,    ///< the procedure is complete
        NotConverged = 1, ///< another pass is wanted (within the implementation's maximum of updates)
        Pending = 2,      ///< the subclass emits its implementation's done() itself later
    };

    BaseFullTurnState(const QString& name, QState* parent);
    ~BaseFullTurnState() override;

    /// Builds the sub-states (first call only), makes the implementation through makePimpl and
    /// wires it and the helper's hardware. A later call, while the state is not active, replaces
    /// the implementation for a new helper; while active it throws zv::LogicError.
    void setup(const std::shared_ptr<ICalibrationHelper>& calibrationHelper, HologramsAnalyser& analyser);

    /// The recording sub-state; null before setup.
    FullTurnRecordingState* recordingState() const { return m_recording; }
    /// Whether setup ran. Before, the state has no sub-states: entered, it would never finish.
    bool isSetUp() const { return m_initialising != nullptr && !m_impl.isNull(); }

signals:
    /// Declared for the calibration procedures, which emit it themselves.
    void failedToConverge();
    void abortedSignal();
    void errorSignal(const ZVError& error);
    /// A subclass or hardware operation threw; the run goes to ErrorState with the recorded error.
    void unexpectedFailure();

protected:
    /// Creates the implementation with this state as Qt parent, keeps it and returns it.
    virtual BaseFullTurnStateImpl* makePimpl(const std::shared_ptr<ICalibrationHelper>& calibrationHelper,
                                             HologramsAnalyser& analyser) = 0;
    virtual BaseFullTurnStateImpl& pimpl() const = 0;
    virtual FullTurn initialise() = 0;
    virtual AnalysisResult analyse() = 0;
    virtual FullTurn update() = 0;
    /// Must hand the hardware back, itself or through BaseFullTurnStateImpl::finaliseHardware.
    virtual void finalise() = 0;

private:
    void initialising();
    void analysing();
    void updating();
    void finalising();
    void aborting();
    void abortingWithError();

    void buildSubStates();
    void wire(const std::shared_ptr<ICalibrationHelper>& calibrationHelper);
    void unwire();
    void emitFullTurn(FullTurn answer);
    /// Records an exception of a handler step as UnexpectedDeviceError; false when fn threw.
    template <class F>
    bool guarded(F&& fn);
    /// The same, then unexpectedFailure() when fn threw.
    template <class F>
    void runGuarded(F&& fn);
    /// Hands the hardware back and emits errorSignal with error (else the recorded one).
    void endWithError(std::optional<ZVError> error);

    QState* m_initialising = nullptr;
    FullTurnRecordingState* m_recording = nullptr;
    QState* m_analysing = nullptr;
    QState* m_updating = nullptr;
    QFinalState* m_finalising = nullptr;
    QFinalState* m_abortedByUser = nullptr;
    QFinalState* m_errorState = nullptr;
    QPointer<BaseFullTurnStateImpl> m_impl;
    QList<QAbstractTransition*> m_wiredTransitions;
    QList<QMetaObject::Connection> m_wiredConnections;
};

} // namespace zv::devices::state
