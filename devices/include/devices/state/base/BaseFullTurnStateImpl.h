#pragma once

// The implementation object of a full-turn state: the procedure's caller, arm speed and maximum
// of updates, the shared analyser and calibration helper, the error that ended the run, the
// run's diagnostics subcontext and the update count. Subclasses add the procedure's own data and
// name the analysis level; BaseFullTurnState drives it.
//
// Threads: created and used on the device thread, as a Qt child of its state.

#include <devices/support/HologramsAnalyser.h>
#include <devices/state/HardwareAbstraction.h>
#include <planedata/PlaneData.h>
#include <zvtools/ZVError.h>

#include <QMetaObject>
#include <QObject>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zv::diagnostics {
class Context;
}

namespace zv::devices {
class ICalibrationHelper;
}

namespace zv::devices::state {

class BaseFullTurnState;
class FullTurnRecordingState;

class BaseFullTurnStateImpl : public QObject
{
    Q_OBJECT
public:
    BaseFullTurnStateImpl(QObject* parent, std::shared_ptr<ICalibrationHelper> calibrationHelper,
                          HologramsAnalyser& analyser, HardwareAbstraction::Caller caller, float armRevPerSecond,
                          std::size_t maxUpdates);
    ~BaseFullTurnStateImpl() override;

    /// The level at which this procedure's turns are analysed.
    virtual HologramsAnalyser::Level analysisLevel() const = 0;
    /// Called with each recorded image; hands it to the analyser. A hologram the analyser refuses
    /// is dropped with a warning "Hologram dropped: <reason>" (the analyser's set has failed).
    virtual void onNewHologram(const zv::PlaneData<unsigned char>& img);

    /// "Pre-calib check", "TM1", "OPD3", "Post-calib check", "Autofocus", "DAC tuning", "Holo one";
    /// empty for any other value.
    static std::string callerName(int caller);

    /// Starts a run: a new diagnostics subcontext "<caller name> state" when the device library's
    /// cursor has an active context, no update made, no error.
    void beginProcedure();
    /// Opens the hologram set of a recorded turn and forwards the recording's images to
    /// onNewHologram; emits aborted() instead when an abort was requested.
    void startRecording(FullTurnRecordingState& recording);
    /// Closes the hologram set; emits aborted() first when an abort was requested.
    void stopRecording();
    /// Keeps a copy of the error that ends the run and logs it.
    void setError(const ZVError& error);
    /// Hands the hardware back for this caller, drops the diagnostics subcontext, then runs
    /// continuation.
    void finaliseHardware(const std::function<void()>& continuation);

    float armRevPerSecond() const { return m_armRevPerSecond; }
    HologramsAnalyser& analyser() const { return m_analyser; }
    const std::shared_ptr<ICalibrationHelper>& calibrationHelper() const { return m_calibrationHelper; }
    HardwareAbstraction::Caller caller() const { return m_caller; }
    const std::optional<ZVError>& error() const { return m_error; }
    const std::shared_ptr<zv::diagnostics::Context>& diagnosticsContext() const { return m_diagnosticsContext; }
    std::size_t maxUpdates() const { return m_maxUpdates; }
    std::size_t updateCount() const { return m_updateCount; }

signals:
    void skipFullTurn();
    void startFullTurn();
    void done();
    void requestUpdate();
    void aborted();

private:
    friend class BaseFullTurnState;

    void dropDiagnosticsContext();

    float m_armRevPerSecond;
    HologramsAnalyser& m_analyser;
    std::shared_ptr<ICalibrationHelper> m_calibrationHelper;
    HardwareAbstraction::Caller m_caller;
    std::optional<ZVError> m_error;
    std::shared_ptr<zv::diagnostics::Context> m_diagnosticsContext;
    QMetaObject::Connection m_imageConnection;
    std::size_t m_maxUpdates;
    std::size_t m_updateCount = 0;
};

} // namespace zv::devices::state
