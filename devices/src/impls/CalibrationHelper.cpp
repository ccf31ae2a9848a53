#include "devices/impls/CalibrationHelper.h"

#include "FringeQualityAtOpd.h"

#include "devices/LogAndThrow.h"
#include "devices/support/CalibrationsManager.h"
#include "devices/support/ICalibrationError.h"
#include "devices/state/HardwareAbstraction.h"
#include "devices/state/calibration/CalibratedCheckState.h"
#include "devices/utils/Chrystal.h"
#include "devices/utils/DeviceUtils.h"
#include "devices/utils/FringeQualityEstimator.h"
#include "devices/utils/PID2D.h"

#include <definitions/ZvModel.h>
#include <diagnostics/Diagnose.h>
#include <foundation/CallOn.h>
#include <foundation/WaitServingEvents.h>
#include <hardware/camera/ICameraDevice.h>
#include <hardware/control/IControlMems.h>
#include <hardware/control/IControlOpd.h>
#include <hardware/control/IZVControlDevice.h>
#include <hardware/control/ZVControlInfo.h>
#include <logging/Logger.h>
#include <zvtools/DefaultDelayProvider.h>
#include <zvtools/Exception.h>
#include <zvtools/TState.h>

#include <QFuture>
#include <QUnhandledException>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <sstream>
#include <stdexcept>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;

constexpr auto CENTRING_STEP_WAIT = 50ms;
constexpr auto CALIBRATION_SEND_WAIT = 100ms;
constexpr int TM4_INDEX = 3;
constexpr int TM4_ATTEMPTS = 30;
constexpr int ESTIMATOR_TILES = 4;

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger("Devices");
}

std::unique_ptr<QFutureInterface<void>> makeFuture(int maximum)
{
    auto future = std::make_unique<QFutureInterface<void>>(QFutureInterfaceBase::NoState);
    future->setProgressRange(0, maximum);
    return future;
}

} // namespace

CalibrationHelper::CalibrationHelper(ICameraDevice* camera, IZVControlDevice* control,
                                     const zv::Configuration& configuration, std::atomic<bool>& abortRequest,
                                     HologramsAnalyser& analyser, double armFullSpeed, const DelayProvider* delays)
    : m_camera(camera), m_control(control), m_configuration(configuration), m_abortRequest(abortRequest),
      m_analyser(analyser), m_calibrations(std::make_unique<CalibrationsManager>()), m_armFullSpeed(armFullSpeed),
      m_delays(tools::delaysOrDefault(delays)), m_givenDelays(delays)
{
    if (camera != nullptr && control != nullptr)
        m_hardware = state::HardwareAbstraction::create(*camera, *control, configuration);
    m_bandPass[2] = configuration.bandPassRadius;
    if (control != nullptr && !configuration.calibration.opd3 && hasOpd3(control->info().model))
        log()->error("{}:{} OPD3 is disabled in the config, while the device has OPD3 capabilities", ZV_HERE);
}

CalibrationHelper::~CalibrationHelper() = default;

const DelayProvider& CalibrationHelper::settleDelays() const
{
    if (m_givenDelays != nullptr)
        return *m_givenDelays;
    return m_control != nullptr ? m_control->settleDelays() : m_delays;
}

void CalibrationHelper::setWellplateUuid(const std::string& uuid)
{
    if (&uuid != &m_wellplateUuid)
        m_wellplateUuid = uuid;
}

CalibrationHelper::ReplaceableFuture::ReplaceableFuture(int maximum) : m_maximum(maximum)
{
    replace();
}

void CalibrationHelper::ReplaceableFuture::replace()
{
    std::lock_guard lock(m_mutex);
    m_made.push_back(makeFuture(m_maximum));
    m_current.store(m_made.back().get());
}

void CalibrationHelper::resetCalibrationFuture()
{
    m_calibrationFuture.replace();
}

void CalibrationHelper::resetCalibrationCheckFuture()
{
    m_calibrationCheckFuture.replace();
}

bool CalibrationHelper::isReady() const
{
    return m_camera != nullptr && m_control != nullptr && m_control->isReady() && m_camera->isReady();
}

void CalibrationHelper::throwOnAbortOrDisconnection()
{
    if (m_abortRequest.load() || m_calibrationFuture.current()->isCanceled())
        logAndThrow<CalibrationInterrupted>(ZV_HERE, "");
    if (!isReady())
        logAndThrow<CalibrationConnectionLostError>(ZV_HERE, "");
}

double CalibrationHelper::getBandpassCenter(const std::vector<double>& x, const std::vector<double>& y)
{
    double radius = 0;
    chrystal(x, y, m_bandPass[0], m_bandPass[1], radius);
    return radius;
}

bool CalibrationHelper::getSpotPosition(double& x, double& y, bool auxiliary)
{
    const auto& calibration = m_configuration.calibration;
    const int threshold = auxiliary ? calibration.referenceSearchSpotThreshold : calibration.wavySearchSpotThreshold;
    return utils::getSpotPosition(m_camera, x, y, threshold);
}

bool CalibrationHelper::centerTMSpot(int index, double& x, double& y)
{
    if (index < 0 || index > 5)
        throw std::out_of_range("mirror index " + std::to_string(index) + " is not between 0 and 5");
    const auto& gains = m_configuration.calibration.mems[static_cast<std::size_t>(index)];
    PID2D pid(0, 0, gains.px, -gains.py, gains.ix, gains.iy, gains.dx, gains.dy, gains.stable);
    log()->trace("{}:{} {}", ZV_HERE, gains.px);
    log()->debug("{}:{} TM{} is at x={}; y={}{}", ZV_HERE, index + 1, x, y, " at the beggining of centerSpot method");
    throwOnAbortOrDisconnection();

    const bool auxiliary = index != 0;
    const double scale = auxiliary ? 4095.0 : 1.0;
    const double limit = 0.98 * scale;
    double spotX = 0;
    double spotY = 0;
    while (getSpotPosition(spotX, spotY, auxiliary)) {
        const auto [ux, uy] = pid.step(spotX, spotY);
        const double nextX = x + scale * ux;
        const double nextY = y + scale * uy;
        if (std::abs(nextX) >= limit || std::abs(nextY) >= limit) {
            if (auxiliary)
                logAndThrow<CalibrationTmAuxLimitError>(ZV_HERE, "Reached Aux MEMS limits, can not continue process.");
            logAndThrow<CalibrationTm1LimitError>(ZV_HERE, "Reached MAIN MEMS limits, can not continue process.");
        }
        if (auxiliary)
            m_control->mems().setAuxiliary(static_cast<unsigned>(index),
                                           {static_cast<int>(nextX), static_cast<int>(nextY)});
        else
            m_control->mems().setMain({nextX, nextY}, true);
        settleDelays().delay(CENTRING_STEP_WAIT);
        x = nextX;
        y = nextY;
        if (pid.stable()) {
            log()->debug("{}:{} TM{} is centered at x={}; y={}", ZV_HERE, index + 1, x, y);
            return true;
        }
        throwOnAbortOrDisconnection();
    }
    if (auxiliary) {
        const auto [cachedX, cachedY] = m_control->mems().auxiliary(index);
        log()->trace("{}:{} ZVCalibK7::centerTM{}Spot: Lost spot: tm{} Mems:{} {}", ZV_HERE, index + 1, index + 1,
                     cachedX, cachedY);
    } else {
        const auto [cachedX, cachedY] = m_control->mems().main();
        log()->trace("{}:{} ZVCalibK7::centerTM1Spot: Lost spot: tm1 Mems:{} {}", ZV_HERE, cachedX, cachedY);
    }
    return false;
}

bool CalibrationHelper::optimizeTM4(std::array<int, 2> offset)
{
    // Without a control unit there is no cached position to start from.
    if (m_control == nullptr)
        return false;
    const auto [cachedX, cachedY] = m_control->mems().auxiliary(TM4_INDEX);
    double x = static_cast<double>(cachedX) + offset[0];
    double y = static_cast<double>(cachedY) + offset[1];
    if (m_camera == nullptr)
        return false;
    for (int attempt = 0; attempt < TM4_ATTEMPTS; ++attempt) {
        if (centerTMSpot(TM4_INDEX, x, y))
            return true;
    }
    return false;
}

void CalibrationHelper::sendSetRoiCalib(const calibration::CalibId& id)
{
    if (!m_calibrations->changeCalib(id))
        return;
    const CalibRoiParams params = m_calibrations->getCalib(id);
    utils::sendTm1Calib(*m_control, params.tm1Calib);
    settleDelays().delay(CALIBRATION_SEND_WAIT);
    const auto& calibration = m_configuration.calibration;
    if (calibration.opd3 || calibration.opdDynamic)
        utils::sendOpdTrajectory(*m_control, params.opdTraj, m_calibrations->calibGlobalParams());
    else
        m_control->opd().moveToWithMirrors(params.opdPos);
}

void CalibrationHelper::requireDevices()
{
    if (m_camera == nullptr || m_control == nullptr)
        logAndThrow<CalibrationConnectionLostError>(ZV_HERE, "");
}

void CalibrationHelper::reportCheckFinished(const std::exception_ptr& error)
{
    QFutureInterface<void>& future = *m_calibrationCheckFuture.current();
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const QException& exception) {
            future.reportException(exception);
        } catch (...) {
            future.reportException(QUnhandledException(std::current_exception()));
        }
    }
    // Runs the continuation too; a no-op once the future has finished.
    future.reportFinished();
}

void CalibrationHelper::calibrated(calibration::CalibId id)
{
    // Waiters on the check future must be released however the check ends.
    try {
        sendSetRoiCalib(id);
        auto self = shared_from_this();
        TraceableStateMachine machine("CalibratedMachine");
        auto* check = new state::calibstate::CalibratedCheckState(&machine);
        auto* finished = new TraceableFinalState("finished", &machine);
        auto* error = new TraceableFinalState("error", &machine);
        check->setup(finished, self, error);
        machine.setInitialState(check);
        const QFuture<std::size_t> end =
            firstOf(std::nullopt, emissionOf(error, &QState::entered), emissionOf(&machine, &QStateMachine::finished));
        machine.start();
        waitServingEvents(end);
        machine.stop();
        if (end.result() == 0)
            logAndThrow<RuntimeError>(ZV_HERE, "Full calibration Calibrated failed.");
    } catch (...) {
        reportCheckFinished(std::current_exception());
        throw;
    }
    reportCheckFinished(nullptr);
}

FringeQualityEstimator& CalibrationHelper::fringeQualityEstimator()
{
    // An estimator chosen before the first use stays.
    std::call_once(m_estimatorOnce, [this] {
        if (m_estimator == nullptr && m_camera != nullptr)
            makeFringeQuality(static_cast<fringeQualityEstimator_t>(m_configuration.camera.fqEstimator), *m_camera);
    });
    if (m_estimator == nullptr)
        logAndThrow<LogicError>(ZV_HERE, "No fringe-quality estimator of kind "
                                             + std::to_string(static_cast<int>(m_configuration.camera.fqEstimator)));
    return *m_estimator;
}

void CalibrationHelper::makeFringeQuality(fringeQualityEstimator_t kind, const ICameraDevice& camera)
{
    const auto [first, second] = camera.hologramSize();
    auto estimator = createFringeQualityEstimator(kind, first, second, ESTIMATOR_TILES);
    if (estimator == nullptr)
        return;
    estimator->setZeroOrderRadius(zeroOrderRadius(m_configuration.bandPassRadius));
    m_estimator = std::move(estimator);
}

} // namespace zv::devices

namespace zv::devices {

void CalibrationHelper::fillFineOpdLutFromOpdTrajectory(const CalibRoiParams::opdTraj_t& trajectory,
                                                        int defaultOpdPosition, bool margin)
{
    log()->debug("{}:{} Starting fill fine OPD LUT", ZV_HERE);
    const auto& calibration = m_configuration.calibration;
    if (!calibration.opd3 && !calibration.opdDynamic) {
        optimizeTM4({0, 0});
    } else {
        const std::set<int> positions = trajectory.opdPositions();
        int lowest = defaultOpdPosition;
        int highest = defaultOpdPosition;
        if (!positions.empty()) {
            lowest = *positions.begin();
            highest = *positions.rbegin();
        } else {
            log()->trace("{}:{} Empty OPD trajectory, using default: {}", ZV_HERE, defaultOpdPosition);
            margin = calibration.opd3;
        }
        requireDevices();
        const auto& control = m_configuration.control;
        const int widening = margin ? control.opdLutFillMargin : 0;
        const int offset = m_control->opd().origin();
        const int low = std::max(lowest - widening, control.opdOrigin - offset);
        const int high = std::min(highest + widening, control.opdLimit + offset);
        fillFineOpdLut(m_calibrations->calibGlobalParams().fineOpdLut, {low, high});
    }
    log()->debug("{}:{} Finished fill fine OPD LUT", ZV_HERE);
}

void CalibrationHelper::fillFineOpdLut(std::map<int, RefMemsPosition>& lut, std::pair<int, int> range)
{
    auto [low, high] = range;
    const int origin = m_configuration.control.opdOrigin;
    const int limit = m_configuration.control.opdLimit;
    if (low < origin || low > limit || high < origin || high > limit) {
        std::ostringstream message;
        message << "Range desired for fine OPD LUT (" << low << ", " << high << ") is inconsistent with OPD limits ("
                << origin << ", " << limit << ")";
        logAndThrow<LogicError>(ZV_HERE, message.str());
    }
    if (low > high)
        std::swap(low, high);
    std::array<int, 2> offset{0, 0};
    bool first = true;
    for (int position = low; position <= high; ++position) {
        if (lut.count(position) != 0)
            continue;
        requireDevices();
        auto& mems = m_control->mems();
        m_control->opd().moveToWithMirrorsAndWait(position);
        std::pair<int, int> before{0, 0};
        if (first)
            before = mems.auxiliary(TM4_INDEX);
        optimizeTM4(offset);
        if (first) {
            const auto after = mems.auxiliary(TM4_INDEX);
            offset = {after.first - before.first, after.second - before.second};
            first = false;
            log()->debug("{}:{} Offset Error: {}, {}", ZV_HERE, offset[0], offset[1]);
        }
        const auto tm2 = mems.auxiliary(1);
        const auto tm3 = mems.auxiliary(2);
        const auto tm4 = mems.auxiliary(TM4_INDEX);
        RefMemsPosition row;
        row.tm2X = tm2.first;
        row.tm2Y = tm2.second;
        row.tm3X = tm3.first;
        row.tm3Y = tm3.second;
        row.tm4X = tm4.first;
        row.tm4Y = tm4.second;
        lut.emplace(position, row);
    }
}

int CalibrationHelper::opdExhaustiveSearchAroundOpd(int centre, int halfRange)
{
    const int origin = m_configuration.control.opdOrigin;
    const int limit = m_configuration.control.opdLimit;
    // A centre beyond the limit must not come back as the best position.
    const int low = std::clamp(centre - halfRange, origin, std::max(origin, limit));
    const int high = std::min(centre + halfRange, limit);
    log()->trace("{}:{} OPD Search min={}, max ={}", ZV_HERE, low, high);
    int best = low;
    double bestQuality = 0;
    if (low < high)
        requireDevices();
    for (int position = low; position < high; ++position) {
        // Each step moves the optical path and waits for a frame: an abort or a lost unit ends
        // the scan at the next one, not after the whole range.
        throwOnAbortOrDisconnection();
        const auto result = fringeQualityAtOpd(*m_control, *m_camera, fringeQualityEstimator(), position);
        // Only a strictly better value moves the choice: ties keep the lower position, NaN never wins.
        if (position == low || result.quality > bestQuality) {
            best = position;
            bestQuality = result.quality;
        }
    }
    log()->debug("{}:{} Best OPD search found at position {}.", ZV_HERE, best);
    return best;
}

} // namespace zv::devices
