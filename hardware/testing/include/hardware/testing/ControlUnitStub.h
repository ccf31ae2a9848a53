#pragma once

// A control unit without hardware, for the tests of the layers above the control-unit device:
// plain fields a test sets and reads, one group per sub-device. A command takes effect at once, on
// the caller's thread: a move of the arm or the optical path ends where it was sent (armStopped is
// told at once), a synchronisation is echoed at once. It obeys the control-unit device's contract
// (the conformance suite runs it beside the device on the emulated unit): while not ready a
// command throws Disconnection (module Control) and changes nothing but what the device stores
// before it sends (the trigger); the waits return false. The checks come before that: an arm
// target above the steps of a turn throws std::runtime_error, an unknown laser zv::LogicError, an
// auxiliary mirror outside 1 to 5 std::logic_error (4 and 5 without the autofocus
// zv::RuntimeError), mirror positions are clamped to ±3000, a fluorescence exposure not below its
// period throws zv::LogicError, a park position outside the turn zv::LogicError "Out of bounds", a
// raw line or model with a line end zv::InvalidArgument; an optical-path target above the limit
// only moves nothing. Waiting for the parked arm while it turns freely throws std::runtime_error.
//
// Threads: called on one thread; info() may be read from any thread.

#include <hardware/DeviceEvents.h>
#include <hardware/control/ControlCommands.h>
#include <hardware/control/IControlExtra.h>
#include <hardware/control/IControlFluo.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IControlMems.h>
#include <hardware/control/IControlOpd.h>
#include <hardware/control/IControlRotatingArm.h>
#include <hardware/control/IZVControlDevice.h>
#include <hardware/control/ZVControlInfo.h>

#include <definitions/microscope/Configuration.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zv::devices::testing {

class ControlUnitStub : public IZVControlDevice
{
public:
    ControlUnitStub();

    class Arm : public IControlRotatingArm
    {
    public:
        explicit Arm(ControlUnitStub& unit) : m_unit(unit) {}
        /// Where the arm stands parked; -1 while it turns freely.
        std::int64_t parkedAt = 200;
        double speed = 0;
        std::int64_t fullTurn = -1;
        std::int64_t preparation = 0;
        /// Full turns reported and not yet taken.
        int fullTurns = 0;

        void moveTo(std::uint64_t target) override;
        void moveRelativeToPark(int offset) override;
        void rotate(double speed) override;
        std::int64_t fullTurnPosition() override { return fullTurn < 0 ? 0 : fullTurn; }
        void setFullTurnPosition(std::uint64_t position) override;
        bool takeFullTurn() override;
        std::int64_t preparationPosition() override { return preparation; }
        void setPreparationPosition(std::uint64_t position) override;
        void resetPreparationPosition() override;
        void moveToPreparationPosition(bool wait) override;
        bool moveToAndWait(std::uint64_t target) override;
        bool waitParked(std::chrono::seconds timeout) override;
        std::int64_t ticks() override;
        std::chrono::milliseconds armToPositionTimeout() override { return std::chrono::milliseconds(2000); }
        std::chrono::milliseconds fullTurnTimeout(float speed) override;

    private:
        ControlUnitStub& m_unit;
    };

    class Laser : public IControlLaser
    {
    public:
        explicit Laser(ControlUnitStub& unit) : m_unit(unit) {}
        int selection = LaserOff;
        /// Whether a selection was sent: until one is, the same selection is sent again.
        bool selectionSent = false;
        std::uint64_t current = 0;
        std::uint64_t stored = 0;
        std::uint64_t autofocus = 0;
        bool referenceBeam = true;
        bool objectBeam = true;

        int laser() override { return selection; }
        void setLaser(int selection) override;
        std::uint64_t resistance() override { return current; }
        void setTemporaryResistance(std::uint64_t value) override;
        std::uint64_t storedResistance() override { return stored; }
        void setResistance(std::uint64_t value) override;
        std::uint64_t autofocusResistance() override { return autofocus; }
        void setReferenceBeam(bool on) override;
        void setObjectBeam(bool on) override;

    private:
        ControlUnitStub& m_unit;
    };

    class Mems : public IControlMems
    {
    public:
        explicit Mems(ControlUnitStub& unit) : m_unit(unit) {}
        std::pair<double, double> mainMirror{0, 0};
        /// Mirrors 1 to 5.
        std::array<std::pair<int, int>, 5> auxiliaries{};
        /// The obstructed positions by mirror (counted from 0).
        std::map<int, std::pair<int, int>> obstructed;
        /// The calibration's mirror pair per id, whatever the optical-path position.
        std::map<int, std::pair<int, int>> interpolated;
        std::vector<FourierCoefficients> fouriers;
        int fourierResets = 0;
        std::vector<int> reportedFailures;

        std::pair<double, double> main() override { return mainMirror; }
        std::pair<int, int> auxiliary(int id) override;
        std::pair<int, int> interpolatedAuxiliary(int id, std::uint64_t opdPosition) override;
        void setMain(std::pair<double, double> position, bool withReply) override;
        void setAuxiliary(unsigned int id, std::pair<int, int> position) override;
        void setObstructedPosition(int mirror, std::pair<int, int> position) override;
        void setFourier(const FourierCoefficients& coefficients) override;
        void resetFourier() override;
        std::vector<int> failures() override { return reportedFailures; }

    private:
        ControlUnitStub& m_unit;
    };

    class Opd : public IControlOpd
    {
    public:
        explicit Opd(ControlUnitStub& unit) : m_unit(unit) {}
        int steps = 0;
        bool stopped = true;
        bool originKnown = false;
        int originSteps = 0;
        std::vector<OpdTrajectoryPoint> trajectory;
        std::vector<OpdPosition> lut;

        int position() override { return steps; }
        bool isStopped() override { return stopped; }
        bool hasOrigin() override { return originKnown; }
        int origin() override { return originSteps; }
        void setOrigin(int steps) override;
        void setTrajectory(const std::vector<OpdTrajectoryPoint>& points) override;
        void clearTrajectory() override;
        void setLut(const std::vector<OpdPosition>& table) override;
        void clearLut() override;
        void moveTo(int target) override;
        void moveToWithMirrors(int target) override;
        void moveToPositionAndWait(const OpdPosition& target) override;
        void moveToWithMirrorsAndWait(int target) override;
        bool waitForStopped() override;

    private:
        ControlUnitStub& m_unit;
    };

    class Fluo : public IControlFluo
    {
    public:
        explicit Fluo(ControlUnitStub& unit) : m_unit(unit) {}
        bool on = false;
        std::int64_t period = 0;
        std::int64_t exposure = 0;
        std::vector<std::uint64_t> bursts;

        void setFluo(bool on) override;
        void setFluoTrigger(std::int64_t period, std::int64_t exposure) override;
        void startFluoBurst(std::uint64_t count) override;

    private:
        ControlUnitStub& m_unit;
    };

    class Extra : public IControlExtra
    {
    public:
        explicit Extra(ControlUnitStub& unit) : m_unit(unit) {}
        std::uint64_t modulation = 0;
        int rotationSpeed = 0;
        int whiteLightBursts = 0;
        std::string model;
        /// Every raw line, in order.
        std::vector<std::string> rawLines;
        bool skipOptional = false;

        void waitForSynchroniseInit() override;
        int parkPosition() override;
        void setParkPosition(int position) override;
        void setLaserResistance(std::uint64_t value) override;
        std::uint64_t laserModulation() override { return modulation; }
        void setLaserModulation(std::uint64_t value) override;
        void setAutofocusLaserResistance(std::uint64_t value) override;
        void setArmRotationSpeed(int value) override;
        void whiteLightBurst() override;
        void setSerialNumber(std::int32_t v1, std::int32_t v2, std::int32_t v3, std::int32_t v4, std::int32_t v5,
                             std::int32_t v6, std::int32_t v7, std::int32_t v8, bool force) override;
        void setElectronicsRevision(std::int32_t a, std::int32_t b, std::int32_t c, bool force) override;
        void setModel(const std::string& text) override;
        void sendRaw(const std::string& text) override;
        bool skipOptionalReplies() override { return skipOptional; }
        void setSkipOptionalReplies(bool skip) override { skipOptional = skip; }

    private:
        ControlUnitStub& m_unit;
    };

    /// Whether the unit takes commands.
    bool ready = true;
    /// Whether the unit has the hardware autofocus (auxiliary mirrors 4 and 5).
    bool autofocus = true;
    /// The configuration last applied (the arm's steps per turn, park position, optical-path limit).
    Configuration configuration;
    TriggerParams currentTrigger;
    TriggerParams acquisitionTrigger;
    TriggerParams calibrationTrigger;
    bool whiteLight = false;
    int synchronisations = 0;
    Arm rotatingArm{*this};
    Laser lasers{*this};
    Mems mirrors{*this};
    Opd path{*this};
    Fluo fluorescence{*this};
    Extra extras{*this};

    bool isReady() const override { return ready; }
    ZVControlDeviceEvents& events() override { return m_events; }
    void applyConfiguration(const Configuration& configuration) override;
    ZVControlInfo info() const override;
    /// Replaces the identity info() gives.
    void setInfo(const ZVControlInfo& info);
    IControlRotatingArm& arm() override { return rotatingArm; }
    IControlLaser& laser() override { return lasers; }
    IControlMems& mems() override { return mirrors; }
    IControlOpd& opd() override { return path; }
    IControlFluo& fluo() override { return fluorescence; }
    IControlExtra& extra() override { return extras; }
    void setTrigger(const TriggerParams& trigger) override;
    TriggerParams trigger() const override { return currentTrigger; }
    void setWhiteLight(bool on) override;
    void setAcquisitionTrigger() override { setTrigger(acquisitionTrigger); }
    void setCalibrationTrigger() override { setTrigger(calibrationTrigger); }
    void synchronise(std::chrono::milliseconds timeout) override;
    std::shared_ptr<IPingDisabler> pingDisabler() override;
    /// Whether a ping handle is alive.
    bool pingSuspended() const { return !m_pingDisabler.expired(); }

    /// Throws Disconnection (module Control) while not ready.
    void command(const std::string& what) const;

private:
    mutable std::mutex m_infoMutex;
    ZVControlInfo m_info;
    ZVControlDeviceEvents m_events;
    std::weak_ptr<IPingDisabler> m_pingDisabler;
};

} // namespace zv::devices::testing
