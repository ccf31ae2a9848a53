#include "devices/state/calibration/TM1PIDFollowOnceState.h"

#include "devices/LogAndThrow.h"
#include "devices/support/CalibrationsManager.h"
#include "devices/support/DeviceActiveContext.h"
#include "devices/support/ICalibrationError.h"
#include "devices/support/ICalibrationHelper.h"
#include "devices/utils/DeviceUtils.h"
#include "devices/utils/PID2D.h"

#include <definitions/microscope/Configuration.h>
#include <foundation/CallOn.h>
#include <foundation/WaitServingEvents.h>
#include <hardware/DeviceEvents.h>
#include <hardware/control/IControlMems.h>
#include <hardware/control/IControlRotatingArm.h>
#include <hardware/control/IZVControlDevice.h>
#include <logging/Logger.h>
#include <zvmath/Vec2D.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

namespace zv::devices::state::calibstate {

namespace {

using namespace std::chrono_literals;

constexpr int maxAttempts = 3;
constexpr auto fullTurnPoll = 10ms;

} // namespace

TM1PIDFollowOnceState::TM1PIDFollowOnceState(QState* parent) : FullCalibrationSubState("TM1PIDFollowOnce", parent) {}

TM1PIDFollowOnceState::~TM1PIDFollowOnceState() = default;

bool TM1PIDFollowOnceState::runProcedure()
{
    const auto log = logger::getLogger("Devices");
    IZVControlDevice* unit = control();
    if (unit == nullptr || camera() == nullptr)
        logAndThrow<CalibrationConnectionLostError>(logger::located(ZV_HERE, ""), "", spdlog::level::err);
    const CalibrationConfiguration& settings = config().calibration;
    unit->mems().setMain({0.0, 0.0}, true);
    helper()->throwOnAbortOrDisconnection();

    const auto n = static_cast<std::int64_t>(settings.searchVectors.size());
    // Without search vectors there is no place to start the turn from.
    if (n == 0)
        logAndThrow<CalibrationLostSpotError>(ZV_HERE, "No search vector to start the TM1 trajectory follow from");
    const std::int64_t ticks = unit->arm().ticks();
    const auto start = static_cast<std::uint64_t>(std::llround(static_cast<double>(ticks * (n - 1)) / n));
    unit->arm().moveTo(start);
    unit->arm().waitParked(2s);
    unit->arm().takeFullTurn();
    deviceActiveContext().makeActiveSubcontext("PID follow once");

    std::vector<Vec2D> trajectory;
    if (!follow(*unit, trajectory, settings.motorSlowPace)) {
        log->error("{}:{} Could not follow TM1 trajectory. Aborting.", ZV_HERE);
        logAndThrow<CalibrationLostSpotError>(logger::located(ZV_HERE, ""), "", spdlog::level::err);
    }
    auto& ongoing = helper()->calibrations().ongoingCalib();
    ongoing.tm1Calib += utils::fourierAnalysis(trajectory, settings.fourierOrder);
    utils::sendTm1Calib(*unit, ongoing.tm1Calib);
    deviceActiveContext().pop();
    return true;
}

bool TM1PIDFollowOnceState::follow(IZVControlDevice& unit, std::vector<Vec2D>& trajectory, double speed)
{
    const auto log = logger::getLogger("Devices");
    const CalibrationConfiguration& settings = config().calibration;
    const MemsConfiguration& gains = settings.mems[0];
    log->trace("{}:{} speed is {}", ZV_HERE, speed);
    PID2D pid(0, 0, gains.px, -gains.py, gains.ix, gains.iy, gains.dx, gains.dy, gains.stable);
    pid.setStartValue(0, 0);
    int attempts = 0;

    std::optional<std::int64_t> savedFullTurn;
    if (helper()->carrierWaveMaxPos().has_value()) {
        savedFullTurn = unit.arm().fullTurnPosition();
        unit.arm().setFullTurnPosition(0);
    }
    const auto restore = [&] {
        if (savedFullTurn)
            unit.arm().setFullTurnPosition(static_cast<std::uint64_t>(*savedFullTurn));
        savedFullTurn.reset();
    };
    const auto checkAbort = [&] {
        if (abortRequested() || !helper()->isReady()) {
            restore();
            helper()->throwOnAbortOrDisconnection();
        }
    };
    // The wait for the next full turn after a lost spot: twice the turn time at this speed, so that
    // a stopped arm or a silent unit cannot hold the device thread; an abort or a lost device ends it.
    const auto turnTime = std::chrono::duration<double>(speed > 0.0 ? 1.0 / speed : 0.0);
    const auto waitForFullTurn = [&] {
        const auto deadline = std::chrono::steady_clock::now() + 2 * turnTime;
        for (;;) {
            // Connected before the flag is read: a turn between the two ends the wait at once.
            const QFuture<void> turned = nextEmission(&unit.events(), &ZVControlDeviceEvents::fullTurn, fullTurnPoll);
            if (unit.arm().takeFullTurn())
                return true;
            checkAbort();
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            // The device events queued to this thread keep flowing while it waits.
            waitServingEvents(turned);
        }
    };

    bool followed = false;
    while (attempts < maxAttempts && !followed) {
        checkAbort();
        trajectory.clear();
        Vec2D position(0, 0);
        unit.mems().setMain({0.0, 0.0}, true);
        bool recording = false;
        unit.arm().rotate(speed);
        // The attempt's first frame shows the centred mirror: on a busy computer the lines may still
        // be on their way when the camera starts its next frame, which would show the mirror where
        // the last attempt lost the spot and lose this one at once.
        unit.synchronise(3000ms);
        for (;;) {
            checkAbort();
            double spotX = 0;
            double spotY = 0;
            if (!utils::getSpotPosition(camera(), spotX, spotY, settings.wavySearchSpotThreshold)) {
                ++attempts;
                log->debug("{}:{} lost spot {}{}", ZV_HERE, attempts, " times!");
                if (attempts < maxAttempts && !waitForFullTurn()) {
                    log->warn("{}:{} No full turn of the arm within {} s after the lost spot", ZV_HERE,
                              2 * turnTime.count());
                    attempts = maxAttempts;
                }
                break;
            }
            unit.synchronise(3000ms);
            const auto [dx, dy] = pid.step(spotX, spotY);
            position = position + Vec2D(dx, dy);
            unit.mems().setMain({position.x, position.y}, true);
            if (recording)
                trajectory.push_back(position);
            if (unit.arm().takeFullTurn()) {
                if (recording) {
                    followed = true;
                    break;
                }
                recording = true;
            }
        }
    }
    restore();
    log->debug("{}:{} finished with {}", ZV_HERE, attempts);
    return attempts < maxAttempts;
}

} // namespace zv::devices::state::calibstate
