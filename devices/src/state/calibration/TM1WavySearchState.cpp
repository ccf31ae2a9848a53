/*
 * Finds, for each configured search vector, the main mirror position that centres the spot, and
 * fits a Fourier series to these positions as the first TM1 calibration. runProcedure moves the
 * arm to each vector's position and lets Walk::run sweep the mirror along a wavy line until the
 * spot shows and the PID settles on it. A walk that hits a limit is repeated once in the other
 * direction. The result goes both to the ongoing calibration, where later steps refine it, and to
 * the unit.
 */
#include "devices/state/calibration/TM1WavySearchState.h"

#include "devices/LogAndThrow.h"
#include "devices/support/CalibrationsManager.h"
#include "devices/support/DeviceActiveContext.h"
#include "devices/support/ICalibrationError.h"
#include "devices/support/ICalibrationHelper.h"
#include "devices/utils/DeviceUtils.h"
#include "devices/utils/PID2D.h"

#include <definitions/microscope/Configuration.h>
#include <definitions/sarnik/appsettings.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <hardware/control/IControlMems.h>
#include <hardware/control/IControlRotatingArm.h>
#include <hardware/control/IZVControlDevice.h>
#include <logging/Logger.h>
#include <zvmath/Vec2D.h>

#include <boost/uuid/uuid_io.hpp>

#include <chrono>
#include <cmath>
#include <vector>

namespace zv::devices::state::calibstate {

namespace {

using namespace std::chrono_literals;

// Bound on the absolute value of each corrected coordinate: 0.97 passes, 0.98 already throws.
constexpr double mirrorLimit = 0.98;

/// One walk of the main mirror along a wavy line; the devices and settings it works with.
struct Walk
{
    ICalibrationHelper& helper;
    IZVControlDevice& unit;
    ICameraDevice* camera;
    const CalibrationConfiguration& settings;

    [[noreturn]] static void outOfLimit() { logAndThrow<CalibrationTm1LimitError>(ZV_HERE, "TM1 out of limit"); }

    /// The spot-centred mirror position; CalibrationTm1LimitError when the walk leaves the circle of
    /// radius norm around centre or a correction reaches the mirror's limits.
    Vec2D run(const Vec2D& centre, const Vec2D& origin, const SearchVector& vector, PID2D pid, bool backwards) const
    {
        const auto log = logger::getLogger("Devices");
        log->info("{}:{} Starting vector ({},{})", ZV_HERE, origin.x, origin.y);
        const double sign = backwards ? -1.0 : 1.0;
        const double speed = settings.searchSpeed;
        const int threshold = settings.wavySearchSpotThreshold;
        const int maxCorrections = settings.wavySearchMaxPidSteps;
        // The walk starts ten steps behind origin: at speed 0.01 and going forwards, the first
        // point lies 0.1 before it and t = 0 falls on it. A positive searchSpeed is what brings
        // the walk to the circle's edge and so ends it when no spot shows.
        double t = -10.0;
        bool seen = false;
        for (;;) {
            helper.throwOnAbortOrDisconnection();
            // Computed afresh from origin and t, so the corrections of a lost capture are dropped
            // and the walk resumes on its line. The sine moves the mirror sideways by up to
            // oscAmp.
            Vec2D position = origin + vector.direction * (sign * t * speed)
                             + vector.direction.orth() * (std::sin(speed * t * vector.oscFreq) * vector.oscAmp);
            const Vec2D offset = position - centre;
            // Squared lengths are compared, with the sideways swing included. The test comes
            // before the move, so a point outside the circle is not sent to the mirror.
            if (offset * offset > vector.norm * vector.norm) {
                if (!seen)
                    log->error("{}:{} In wavySearch, no spot found.", ZV_HERE);
                outOfLimit();
            }
            unit.mems().setMain({position.x, position.y}, true);
            t += 1.0;
            double spotX = 0;
            double spotY = 0;
            if (utils::getSpotPosition(camera, spotX, spotY, threshold)) {
                // The loop below reads the spot again after this, so the first correction does not
                // use the reading that detected the spot.
                unit.synchronise(500ms);
                seen = true;
                log->trace("{}:{} found spot.", ZV_HERE);
                pid.setStartValue(0, 0);
                std::pair<double, double> correction{0.0, 0.0};
                // A spot the PID cannot settle within the cap counts as lost, so that the capture
                // cannot hold the device thread for good.
                for (int corrections = 0;; ++corrections) {
                    helper.throwOnAbortOrDisconnection();
                    // The cap is tested first: with a cap of 3, three corrections are applied and
                    // the fourth pass gives up without reading the camera.
                    if (corrections >= maxCorrections || !utils::getSpotPosition(camera, spotX, spotY, threshold)) {
                        log->debug("{}:{} In wavySearch, lost spot: {} {} {} {}", ZV_HERE, position.x, position.y,
                                   correction.first, correction.second);
                        break;
                    }
                    correction = pid.step(spotX, spotY);
                    position = position + Vec2D(correction.first, correction.second);
                    // Tested before the move, so a position at the limit is not sent. It covers
                    // corrected positions only; the wavy line itself is bounded by the circle.
                    if (std::abs(position.x) >= mirrorLimit || std::abs(position.y) >= mirrorLimit)
                        outOfLimit();
                    unit.mems().setMain({position.x, position.y}, false);
                    if (pid.stable()) {
                        log->trace("{}:{} STABLE subStep={}", ZV_HERE, t);
                        return position;
                    }
                }
            }
            unit.synchronise(500ms);
        }
    }
};

// The share of a vector's length to skip at the start of the walk, chosen by comparing the plate's
// UUID as text. A plate not named here gets 0, which skips nothing.
double shortFactorFor(const SearchVector& vector, const std::string& plate)
{
    using stage::WellplateCatalogue;
    if (plate == boost::uuids::to_string(WellplateCatalogue::model4Dish))
        return vector.shortFactor4Dish;
    if (plate == boost::uuids::to_string(WellplateCatalogue::model96Wells6mm)
        || plate == boost::uuids::to_string(WellplateCatalogue::model96Wells14mm))
        return vector.shortFactor96Wp;
    return 0.0;
}

} // namespace

TM1WavySearchState::TM1WavySearchState(QState* parent) : FullCalibrationSubState("TM1WavySearch", parent) {}

TM1WavySearchState::~TM1WavySearchState() = default;

bool TM1WavySearchState::runProcedure()
{
    const auto log = logger::getLogger("Devices");
    setProgress(2);
    deviceActiveContext().replaceActiveSubcontext("Wavy search");
    IZVControlDevice* unit = control();
    if (unit == nullptr || camera() == nullptr)
        logAndThrow<CalibrationConnectionLostError>(logger::located(ZV_HERE, ""), "", spdlog::level::err);
    const CalibrationConfiguration& settings = config().calibration;
    const auto& vectors = settings.searchVectors;
    // Nothing to fit without a vector: the mirror's path would be sent made up.
    if (vectors.empty())
        logAndThrow<CalibrationTm1LimitError>(ZV_HERE, "No search vector for the wavy search");
    const MemsConfiguration& gains = settings.mems[0];
    const Walk walk{*helper(), *unit, camera(), settings};
    std::vector<Vec2D> guesses(vectors.size(), Vec2D(0, 0));
    // The highest arm position first; the guesses keep the vectors' order.
    for (std::size_t k = vectors.size(); k-- > 0;) {
        const SearchVector& vector = vectors[k];
        helper()->throwOnAbortOrDisconnection();
        unit->arm().moveToAndWait(static_cast<std::uint64_t>(vector.armPos));
        double shortFactor = shortFactorFor(vector, helper()->wellplateUuid());
        // A factor out of range is dropped, not clamped: 1.2 becomes 0, so the walk covers the
        // full line instead of starting at its end.
        if (shortFactor < 0.0 || shortFactor > 1.0) {
            log->warn("{}:{} Short factor {} not in range [0,1] -> set to 0", ZV_HERE, shortFactor);
            shortFactor = 0.0;
        }
        log->debug("{}:{} Wavy search at {} with short factor {}", ZV_HERE, vector.armPos, shortFactor);

        const PID2D pid(0, 0, gains.px, -gains.py, gains.ix, gains.iy, gains.dx, gains.dy, gains.stable);
        // Overrides the plate's factor, so that nothing of the line is skipped.
        if (appConfig::UserConfig::getInstance()->emptyFOV())
            shortFactor = 0.0;
        const Vec2D shortOffset = vector.direction * (vector.norm * shortFactor);
        log->trace("{}:{} armPos={}, startX={}, startY={}, dirX={}, dirY={}, shortFactor={}, shortOffsetX={}, "
                   "shortOffsetY={}",
                   ZV_HERE, vector.armPos, vector.start.x, vector.start.y, vector.direction.x, vector.direction.y,
                   shortFactor, shortOffset.x, shortOffset.y);
        const Vec2D origin = vector.start + shortOffset;
        Vec2D guess;
        // Only the limit error leads to the second walk; an abort or a lost device passes through.
        // A limit error in the second walk leaves runProcedure and ends the search. Each walk gets
        // its own copy of pid, so the failed one leaves nothing behind.
        try {
            guess = walk.run(vector.start, origin, vector, pid, false);
        } catch (const CalibrationTm1LimitError&) {
            log->warn("{}:{} Wavysearch falling back strategy", ZV_HERE);
            // Take a unit direction, norm 0.5, searchSpeed 0.01 and short factor 0.5, and leave
            // the swing aside. The first walk ran from 0.15 to 0.5 along the vector. The centre is
            // now at 0.4, its circle reaches from -0.1 to 0.9, and the backward walk runs from
            // 0.35 down to -0.1, over the part that was skipped.
            const Vec2D centre = vector.start + vector.direction * (vector.norm - 10.0 * settings.searchSpeed);
            guess = walk.run(centre, origin, vector, pid, true);
        }
        guesses[k] = guess;
        log->trace("{}:{} Found guess #{} at: {}, {}", ZV_HERE, k + 1, guess.x, guess.y);
    }
    // Reached only when each vector has its guess, since a failed search throws; the fit does not
    // see the placeholder zeros.
    const CalibRoiParams::tm1Calib_t coefficients = utils::fourierAnalysis(guesses, settings.fourierOrder);
    // Replaces the coefficients instead of adding to them: in the TM1 sequences the unit's
    // correction was zeroed before the search, so the guesses are whole positions, not offsets.
    helper()->calibrations().ongoingCalib().tm1Calib = coefficients;
    utils::sendTm1Calib(*unit, coefficients);
    return true;
}

} // namespace zv::devices::state::calibstate
