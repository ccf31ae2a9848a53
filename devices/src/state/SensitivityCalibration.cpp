/*
 * Measures how far and in which direction the laser spot moves in the image per micrometre of
 * stage height. The scan starts half a range above the start height and steps down, and each image
 * passes through snapshot, processing and moving before the next step. When the range is used up,
 * fit turns the collected spots into a sensitivity and an axis. Stage moves are only requested by
 * signal: the machine goes on once movementDone or movementRefused is called. The steps share
 * currentZ and points, which startScan resets for each run.
 */
#include "devices/state/SensitivityCalibration.h"

#include "devices/LogAndThrow.h"
#include "impls/Morvane_P.h"
#include "devices/state/HardwareAutofocusSnapshotState.h"

#include <framestore/processing/LaserSpotDetection.h>
#include <logging/Guard.h>
#include <logging/Logger.h>
#include <memory/UnmanagedConstArray.h>
#include <zvtools/Exception.h>
#include <zvmath/LinearRegression.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zv::devices::state {

namespace {

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger("Devices");
}

} // namespace

struct SensitivityCalibration::Pimpl
{
    explicit Pimpl(SensitivityCalibration& owner) : owner(owner) {}

    void startScan();
    void moveOrFinish();
    void processImage();
    void computeSensitivity();
    /// Runs step from a machine handler: true when it returned. A zv::Exception was logged where it
    /// was raised; any other exception is logged here.
    bool guarded(const std::function<void()>& step);

    SensitivityCalibration& owner;
    AutofocusLaserSettings parameters;
    double currentZ = 0.0; // micrometres from the start
    // Both lengths are in micrometres like currentZ, and startScan takes them from the parameters.
    double step = 0.0;
    double halfRange = 0.0;
    // Ordered from the highest height down, and holds only heights where a spot was found, so it
    // can be shorter than the number of images.
    std::vector<Point> points;
};

SensitivityCalibration::SensitivityCalibration(QState* parent)
    : BaseHardwareAutofocusState(QStringLiteral("SensitivityCalibration"), parent), m_d(std::make_unique<Pimpl>(*this))
{
}

SensitivityCalibration::~SensitivityCalibration() = default;

const AutofocusLaserSettings& SensitivityCalibration::parameters() const
{
    return m_d->parameters;
}

const std::vector<SensitivityCalibration::Point>& SensitivityCalibration::points() const
{
    return m_d->points;
}

void SensitivityCalibration::setup(Morvane_P& p)
{
    BaseHardwareAutofocusState::setup(p);
    HardwareAutofocusSnapshotState* snapshot = snapshotState();
    auto* initializing = new TraceableState(QStringLiteral("initializing"), this);
    auto* processing = new TraceableState(QStringLiteral("processing"), this);
    auto* moving = new TraceableState(QStringLiteral("moving"), this);
    auto* updateSensitivity = new TraceableState(QStringLiteral("updateSensitivity"), this);
    auto* finished = new TraceableFinalState(QStringLiteral("finished"), this);
    auto* errorFinish = new TraceableFinalState(QStringLiteral("errorFinish"), this);

    connect(initializing, &QState::entered, this, [this] { m_d->startScan(); });
    // processImage emits imageProcessed as its last act, so a throw before that leaves error as
    // the signal that moves the machine on.
    connect(processing, &QState::entered, this, [this] {
        if (!m_d->guarded([this] { m_d->processImage(); }))
            emit error();
        // Dropped after success and failure alike, so that a later pass cannot take this image for
        // a new one; processImage treats an empty slot as an error.
        lastImage().reset();
    });
    connect(moving, &QState::entered, this, [this] { m_d->moveOrFinish(); });
    connect(updateSensitivity, &QState::entered, this, [this] {
        if (!m_d->guarded([this] { m_d->computeSensitivity(); }))
            emit error();
    });
    // QState::finished comes for either final state, so this signal is what tells a failed run
    // from a good one.
    connect(errorFinish, &QState::entered, this, &SensitivityCalibration::finishedWithError);

    initializing->addTransition(this, &SensitivityCalibration::moveStageDone, snapshot);
    initializing->addTransition(this, &SensitivityCalibration::error, errorFinish);
    snapshot->addTransition(snapshot, &QState::finished, processing);
    snapshot->addTransition(snapshot, &HardwareAutofocusSnapshotState::exitCameraStartCaptureError, errorFinish);
    processing->addTransition(this, &SensitivityCalibration::imageProcessed, moving);
    processing->addTransition(this, &SensitivityCalibration::error, errorFinish);
    moving->addTransition(this, &SensitivityCalibration::moveStageDone, snapshot);
    moving->addTransition(this, &SensitivityCalibration::allImagesAcquired, updateSensitivity);
    moving->addTransition(this, &SensitivityCalibration::error, errorFinish);
    updateSensitivity->addTransition(this, &SensitivityCalibration::newSensitivity, finished);
    updateSensitivity->addTransition(this, &SensitivityCalibration::error, errorFinish);

    // currentZ was already updated when the move was requested, so the image is published with the
    // height it was taken at.
    connect(snapshot, &HardwareAutofocusSnapshotState::hardwareAutofocusImage, this,
            [this](const AutofocusSensitivity&, const PlaneData<unsigned char>& image) {
                emit newImage(DistanceMicrometres(m_d->currentZ), image);
            });

    // The settings are copied here, so a run works with the values present at setup.
    m_d->parameters = p.laserSettings;
    setInitialState(initializing);
}

void SensitivityCalibration::movementDone()
{
    emit moveStageDone();
}

// Ends the run through the error transition of the state that waits for the move; without it that
// state would wait for a moveStageDone that never comes.
void SensitivityCalibration::movementRefused()
{
    log()->error("{}:{} The stage was lost before the sensitivity calibration's move ended: the calibration ends",
                 ZV_HERE);
    emit error();
}

void SensitivityCalibration::Pimpl::startScan()
{
    currentZ = 0.0;
    step = parameters.step;
    halfRange = 0.5 * parameters.range;
    points.clear();
    // Dividing by a million turns micrometres into metres. A listener may answer during this emit,
    // but the machine handles the answer only after the entry handler returns, so currentZ is set
    // by then.
    emit owner.moveStageZ(Distance(halfRange / 1000000.0));
    currentZ = halfRange;
}

// Steps down once or ends the scan. With range 8 and step 2 the heights are 4, 2, 0, -2 and -4; at
// -4 the next would be -6, below -4, so allImagesAcquired is sent after five images.
void SensitivityCalibration::Pimpl::moveOrFinish()
{
    // Strict: the last height not below -halfRange is still visited.
    if (-halfRange > currentZ - step) {
        emit owner.allImagesAcquired();
        return;
    }
    // The move is relative, hence the negative step, while currentZ keeps the absolute height.
    emit owner.moveStageZ(Distance(-step / 1000000.0));
    currentZ -= step;
}

void SensitivityCalibration::Pimpl::processImage()
{
    const auto& last = owner.lastImage();
    if (!last)
        logAndThrow<RuntimeError>(ZV_HERE, "No image was acquired");
    const PlaneData<unsigned char>& image = last->image;
    // A negative size would become a huge number when cast to an unsigned type, so it is clamped
    // to zero first.
    const std::size_t rows = static_cast<std::size_t>(std::max(image.height(), 0));
    const std::size_t columns = static_cast<std::size_t>(std::max(image.width(), 0));
    // The view borrows the pixels of the last image, with rows first, so that image must stay in
    // place until detection is done.
    const memory::UnmanagedConstArray<unsigned char, 2> view({rows, columns}, image.data());
    const auto spot = framedata::detectLaserSpot(view, {parameters.gaussianBlurSigmaX, parameters.gaussianBlurSigmaY},
                                                 static_cast<double>(parameters.minSpotDiameter),
                                                 static_cast<double>(parameters.minSpotIntensity), nullptr, false);
    // The height the scan started from (within less than half a step) carries the reference check.
    if (std::abs(0.5 * step) > std::abs(currentZ)) {
        // A missing spot is fatal only here; at other heights it is logged and the scan goes on
        // with one point fewer.
        if (!spot)
            logAndThrow<RuntimeError>(ZV_HERE, "No spot could be detected for the reference z");
        // Offsets are in pixels from the image centre: a spot at x = 330 in an image 640 wide
        // gives 10.
        const double offsetX = spot->x - image.width() / 2.0;
        const double offsetY = spot->y - image.height() / 2.0;
        log()->debug("{}:{} Reference offset from center={}, {} (acceptance criterion is < {}, {})", ZV_HERE, offsetX,
                     offsetY, parameters.maxSpotOffsetX, parameters.maxSpotOffsetY);
        if (std::abs(offsetX) > parameters.maxSpotOffsetX || std::abs(offsetY) > parameters.maxSpotOffsetY)
            logAndThrow<RuntimeError>(ZV_HERE, "Reference spot is too far from the center");
    }
    if (spot) {
        log()->debug("{}:{} New point: x, y, z = ({}, {}, {})", ZV_HERE, spot->x, spot->y, currentZ);
        points.push_back({currentZ, spot->x, spot->y});
    } else {
        log()->error("{}:{} No spot could be detected for z = {}", ZV_HERE, currentZ);
    }
    emit owner.imageProcessed();
}

void SensitivityCalibration::Pimpl::computeSensitivity()
{
    log()->debug("{}:{} Compute sensitivity: range={}um, step={}um, measurements={} (required={})", ZV_HERE,
                 parameters.range, parameters.step, points.size(), parameters.minDetectedSpots);
    const Fit result = fit(points, parameters);
    log()->info("{}:{} Computed sensitivity={} axis=({}, {})", ZV_HERE, result.sensitivity, result.axis[0],
                result.axis[1]);
    emit owner.newSensitivity(result.sensitivity, result.axis);
}

// Fits a line through the spots in the image, then measures the travel along that line against
// height. It throws when there are too few points or they scatter too much.
SensitivityCalibration::Fit SensitivityCalibration::fit(const std::vector<Point>& points,
                                                        const AutofocusLaserSettings& parameters)
{
    // The size is cast to a signed type to compare with the signed minimum. A minimum of at least
    // 1 also keeps an empty list from the division and front() below.
    if (static_cast<std::int64_t>(points.size()) < parameters.minDetectedSpots) {
        logAndThrow<RuntimeError>(ZV_HERE, fmt::format("Not enough points to compute sensitivity: {} required={}",
                                                       points.size(), parameters.minDetectedSpots));
    }
    std::vector<std::pair<double, double>> spots;
    spots.reserve(points.size());
    for (const Point& point : points)
        spots.emplace_back(point.x, point.y);
    // The line is y = a + b * x, with the intercept first and the slope second.
    const auto [a, b] = math::linearRegression(spots);

    Fit result;
    for (const Point& point : points)
        result.residual += std::pow(point.y - (b * point.x + a), 2);
    // The mean of squared vertical distances, so the limit is in squared pixels: distances of 1,
    // -1 and 2 give 6 / 3 = 2.
    result.residual /= static_cast<double>(points.size());
    log()->debug("{}:{} Average residual: {} (limit={})", ZV_HERE, result.residual, parameters.maxAvgResidual);
    if (result.residual > parameters.maxAvgResidual) {
        logAndThrow<RuntimeError>(ZV_HERE, fmt::format("Average residual {} is above the limit: {}", result.residual,
                                                       parameters.maxAvgResidual));
    }

    // Scales the direction (1, b) to unit length, so that travel comes out in pixels: b = 0.75
    // gives a norm of 1.25 and the axis (0.8, 0.6).
    const double norm = std::sqrt(1.0 + b * b);
    result.axis = {1.0 / norm, b / norm};
    const Point& first = points.front();
    std::vector<std::pair<double, double>> travel;
    travel.reserve(points.size());
    for (const Point& point : points) {
        // Signed distance from the first spot, projected on the axis: an offset of (8, 6) on the
        // axis (0.8, 0.6) gives 10.
        const double t = (point.x - first.x) * result.axis[0] + (point.y - first.y) * result.axis[1];
        travel.emplace_back(point.z, t);
    }
    const double s = math::linearRegression(travel).second;
    // The axis is turned to point where the spot goes as z rises, which keeps the sensitivity
    // positive. If travel grows by 10 while z falls from 4 to 0, the slope is -2.5: the axis flips
    // and the sensitivity is 2.5.
    if (s < 0) {
        result.axis = {-result.axis[0], -result.axis[1]};
    }
    result.sensitivity = std::abs(s);
    return result;
}

bool SensitivityCalibration::Pimpl::guarded(const std::function<void()>& step)
{
    // Entry handlers of the machine: nothing may leave them.
    return logger::guard<logger::NothingPasses, Exception>(
        "Devices", ZV_HERE, "Error caught",
        [&] {
            step();
            return true;
        },
        [] { return false; });
}

} // namespace zv::devices::state
