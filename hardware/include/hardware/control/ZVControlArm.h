#pragma once

// The rotating arm on the control unit. It tracks where the arm stands: parked at a known
// position, on its way to a target (until the unit's "PK"), or unknown while it turns freely.
//
// Threads: operations on the microscope layer's device thread; onParked and onFullTurn on the
// serial device's worker thread. The positions are written under one mutex; armStopped is
// emitted with it held, so a directly connected receiver must not call back into the arm.

#include <definitions/microscope/ControlConfiguration.h>
#include <hardware/control/IControlRotatingArm.h>

#include <QMetaObject>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace zv::devices {

class SerialDevice;
class ZVControlDeviceEvents;

class ZVControlArm : public IControlRotatingArm
{
public:
    ZVControlArm(SerialDevice& device, ZVControlDeviceEvents& events);
    ~ZVControlArm() override;
    ZVControlArm(const ZVControlArm&) = delete;
    ZVControlArm& operator=(const ZVControlArm&) = delete;

    void moveTo(std::uint64_t target) override;
    void moveRelativeToPark(int offset) override;
    void rotate(double speed) override;
    std::int64_t fullTurnPosition() override;
    void setFullTurnPosition(std::uint64_t position) override;
    bool takeFullTurn() override;
    std::int64_t preparationPosition() override;
    void setPreparationPosition(std::uint64_t position) override;
    void resetPreparationPosition() override;
    void moveToPreparationPosition(bool wait) override;
    bool moveToAndWait(std::uint64_t target) override;
    bool waitParked(std::chrono::seconds timeout) override;
    std::int64_t ticks() override;
    std::chrono::milliseconds armToPositionTimeout() override;
    std::chrono::milliseconds fullTurnTimeout(float speed) override;

    /// Above 10000 only logs a warning; otherwise the arm turns freely and its position is unknown.
    void setRotationSpeed(std::uint32_t value);
    /// Takes the arm to stand at "parkPos". A section whose "ticks" is not above 0 is refused
    /// with zv::LogicError and the held one stays.
    void setConfiguration(const ControlConfiguration& control);
    /// setConfiguration with the section already held.
    void reset();
    /// The parked position; -1 while the arm moves or when it is unknown.
    std::int64_t currentPosition() const;

    void onParked();
    void onFullTurn();

private:
    bool parkedLocked() const;

    SerialDevice& m_device;
    ZVControlDeviceEvents& m_events;
    ControlConfiguration m_control;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::atomic<std::int64_t> m_parkedAt{-1};
    std::int64_t m_targetPos = -1;
    std::atomic<std::int64_t> m_preparationPos{-1};
    std::atomic<std::int64_t> m_fullTurnPos{-1};
    std::atomic<bool> m_fullTurnSeen{false};
    QMetaObject::Connection m_disconnection;
};

} // namespace zv::devices
