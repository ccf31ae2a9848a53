#pragma once

// The recording of one turn of the illumination arm: the arm is brought to its preparation
// position, launched, and every camera image between its first and second pass of the full-turn
// position is delivered through onImage; then the arm is stopped. A missing arm reply (two
// watchdogs) or a lost device ends the recording with connectionLost carrying the user error.
// All hardware goes through the HardwareAbstraction.
//
// Threads: the state, its implementation and its timers live on the device thread. Images that
// the hardware emits on the frame-delivery thread are queued to it, in order.

#include <planedata/PlaneData.h>
#include <zvtools/TState.h>
#include <zvtools/ZVError.h>

#include <QList>
#include <QMetaObject>

#include <memory>

class QAbstractTransition;

namespace zv::devices::state {

class HardwareAbstraction;
class FullTurnRecordingStateImpl;

class FullTurnRecordingState : public zv::TraceableState
{
    Q_OBJECT
public:
    /// State name "FullTurnRecordingState".
    explicit FullTurnRecordingState(QState* parent);
    ~FullTurnRecordingState() override;

    /// Builds the sub-states on the first call and connects them to hardware. Called before the
    /// state is first entered; a later call (outside a recording) moves the state to other hardware.
    void connectHardware(const std::shared_ptr<HardwareAbstraction>& hardware);
    /// The arm speed, in revolutions per second, of the cycles that start after this call.
    void setArmRevPerSecond(float armRevPerSecond);

signals:
    void onCycleStarted();
    void onImage(const zv::PlaneData<unsigned char>& img);
    void onCycleStopped();
    void connectionLost(const ZVError& error);

private:
    void buildSubStates();

    FullTurnRecordingStateImpl* m_impl;
    QState* m_running = nullptr;
    QState* m_initializing = nullptr;
    QState* m_launching = nullptr;
    QState* m_acquiring = nullptr;
    QFinalState* m_connectionLostError = nullptr;
    QFinalState* m_controlError = nullptr;
    QList<QAbstractTransition*> m_hardwareTransitions;
    QList<QMetaObject::Connection> m_hardwareConnections;
};

} // namespace zv::devices::state
