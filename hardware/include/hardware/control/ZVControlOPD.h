#pragma once

// The optical-path motor on the control unit, with the three auxiliary mirrors that follow it
// along the calibrated path.
//
// Threads: operations on the microscope layer's device thread; onStopped on the serial device's
// worker; the disconnection wake-up on whichever thread emits it. The stopped flag is guarded by
// the mutex; the rest belongs to the calling thread.

#include <definitions/microscope/Configuration.h>
#include <hardware/control/IControlOpd.h>

#include <QMetaObject>

#include <array>
#include <condition_variable>
#include <map>
#include <mutex>

namespace zv {
class DelayProvider;
}

namespace zv::devices {

class SerialDevice;
class ZVControlArm;
class ZVControlMEMS;

class ZVControlOPD : public IControlOpd
{
public:
    /// delays times the mirrors' settling after a waited move: the device's settle waits unless
    /// given; a given one outlives this object.
    ZVControlOPD(SerialDevice& device, ZVControlMEMS& mems, ZVControlArm& arm, const DelayProvider* delays = nullptr);
    ~ZVControlOPD() override;
    ZVControlOPD(const ZVControlOPD&) = delete;
    ZVControlOPD& operator=(const ZVControlOPD&) = delete;

    int position() override;
    bool isStopped() override;
    bool hasOrigin() override;
    int origin() override;
    void setOrigin(int steps) override;
    void setTrajectory(const std::vector<OpdTrajectoryPoint>& trajectory) override;
    void clearTrajectory() override;
    void setLut(const std::vector<OpdPosition>& lut) override;
    void clearLut() override;
    void moveTo(int steps) override;
    void moveToWithMirrors(int steps) override;
    void moveToPositionAndWait(const OpdPosition& position) override;
    void moveToWithMirrorsAndWait(int steps) override;
    bool waitForStopped() override;

    /// Throws zv::InvalidArgument when the position is beyond the limit or a mirror value is
    /// 4013.1 or more away from 0; mirror values are clamped to ±3000.
    void moveToPosition(const OpdPosition& position);
    void configure(const Configuration& configuration);
    /// Position 0, not stopped, no origin (its value stays); nothing is sent.
    void reset();
    void onStopped();

private:
    SerialDevice& m_device;
    ZVControlMEMS& m_mems;
    ZVControlArm& m_arm;
    const DelayProvider& m_delays;
    std::array<MemsAxisMapping, 6> m_mappings;
    int m_opdLimit;
    int m_dampeningMs;
    std::map<int, Interpolate2D> m_linopd;
    std::vector<OpdTrajectoryPoint> m_trajectory;
    std::vector<OpdPosition> m_lut;
    bool m_hasOrigin = false;
    int m_origin = 0;
    int m_position = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopped = false;
    QMetaObject::Connection m_disconnection;
};

} // namespace zv::devices
