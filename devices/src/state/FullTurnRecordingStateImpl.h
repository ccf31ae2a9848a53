#pragma once

// The working part of the full-turn recording: its two watchdogs, the cycle's bookkeeping and
// the hardware connections of the recorded turn. Lives on the device thread, a Qt child of its
// state.

#include "devices/state/HardwareAbstraction.h"
#include "devices/utils/IterativeTimer.h"

#include <planedata/PlaneData.h>
#include <zvtools/ZVError.h>

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

namespace zv::devices::state {

class FullTurnRecordingStateImpl : public QObject
{
    Q_OBJECT
public:
    explicit FullTurnRecordingStateImpl(QObject* parent);
    ~FullTurnRecordingStateImpl() override;

    void startCycle();
    void launch();
    void startAcquisition();
    void onFullTurn();
    void stopCycle();
    void reportError();
    void setError(const ZVError& error);
    void setHardware(const std::shared_ptr<HardwareAbstraction>& hardware);

    /// What the turn watchdog allows the host beyond the arm's own time.
    static constexpr std::chrono::milliseconds HOST_DELAY_MARGIN{1000};

    QTimer m_turnTimer;
    IterativeTimer m_armTimer;
    int m_turnsPerCycle = 1;
    float m_armRevPerSecond = 0.5F;
    std::chrono::milliseconds m_fullTurnTimeout{};
    std::chrono::milliseconds m_armToPositionTimeout{};
    std::optional<ZVError> m_error;
    int m_turnCount = 0;
    QMetaObject::Connection m_fullTurnConnection;
    QMetaObject::Connection m_newImageConnection;
    std::shared_ptr<HardwareAbstraction> m_hardware;

signals:
    void onNewImage(const zv::PlaneData<unsigned char>& img);
    void connectionLost(const ZVError& error);
    void onCycleFinished();
    /// A hardware call threw: the error is stored and the recording ends in its error state.
    void failed();
    /// The hardware's armStopped, relayed through the event loop: the arm reports its stop while
    /// holding its own lock, so the launch that follows must not run inside that report.
    void armStopped();
};

} // namespace zv::devices::state
