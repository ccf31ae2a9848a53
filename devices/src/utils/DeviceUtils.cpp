#include "devices/utils/DeviceUtils.h"

#include "devices/LogAndThrow.h"

#include "NpArray.h"

#include <diagnostics/Diagnose.h>
#include <hardware/camera/ICameraDevice.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IControlMems.h>
#include <hardware/control/IControlOpd.h>
#include <hardware/control/IZVControlDevice.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <tuple>

namespace zv::devices::utils {
namespace {

using namespace std::chrono_literals;

constexpr double TWO_PI = 6.283185307179586;
constexpr auto SETTLE_TIME = 100ms;
constexpr int CONTRAST_HALF_WINDOW = 10;

} // namespace

void quadrantSum(const PlaneData<unsigned char>& frame, int quadrant, int& out)
{
    out = 0;
    const int halfRows = frame.height() / 2;
    const int halfColumns = frame.width() / 2;
    if (halfRows == 0 || quadrant < 1 || quadrant > 4)
        return;
    const int firstRow = quadrant == 1 || quadrant == 2 ? halfRows : 0;
    const int firstColumn = quadrant == 1 || quadrant == 4 ? halfColumns : 0;
    const unsigned char* pixels = frame.data();
    const std::size_t stride = static_cast<std::size_t>(frame.width());
    int sum = 0;
    for (int r = firstRow; r < firstRow + halfRows; ++r) {
        const unsigned char* row = pixels + static_cast<std::size_t>(r) * stride + firstColumn;
        int rowSum = 0;
        for (int c = 0; c < halfColumns; ++c)
            rowSum += row[c];
        sum += rowSum;
    }
    out = sum;
}

bool getSpotPosition(ICameraDevice* camera, double& x, double& y, int threshold)
{
    const auto frame = camera->waitForImage();
    int q[4] = {0, 0, 0, 0};
    for (int quadrant = 1; quadrant <= 4; ++quadrant)
        quadrantSum(frame, quadrant, q[quadrant - 1]);
    const int total = q[0] + q[1] + q[2] + q[3];
    if (total == 0) {
        x = std::numeric_limits<double>::quiet_NaN();
        y = std::numeric_limits<double>::quiet_NaN();
        return false;
    }
    const double a = static_cast<double>(q[0] - q[2]) / total;
    const double b = static_cast<double>(q[1] - q[3]) / total;
    x = a - b;
    y = a + b;
    return total >= threshold;
}

CalibRoiParams::tm1Calib_t fourierAnalysis(const std::vector<Vec2D>& points, int order)
{
    // Harmonic 0 has no sine term to drop, so there is nothing to return below order 1.
    if (order < 1)
        logAndThrow<LogicError>(ZV_HERE, "Fourier analysis needs an order of at least 1, got " + std::to_string(order));
    const std::size_t count = points.size();
    const std::size_t harmonics = std::min<std::size_t>(count / 2 + 1, static_cast<std::size_t>(order));
    const double n = static_cast<double>(count);
    std::vector<double> cosX(harmonics), cosY(harmonics), sinX(harmonics), sinY(harmonics);
    for (std::size_t k = 0; k < harmonics; ++k) {
        const double weight = k == 0 || k == count / 2 ? 1.0 : 2.0;
        double cx = 0, cy = 0, sx = 0, sy = 0;
        for (std::size_t j = 0; j < count; ++j) {
            const double theta = TWO_PI / n * static_cast<double>(j) * static_cast<double>(k);
            const double c = std::cos(theta);
            const double s = std::sin(theta);
            cx += weight * c * points[j].x / n;
            cy += weight * c * points[j].y / n;
            sx += weight * s * points[j].x / n;
            sy += weight * s * points[j].y / n;
        }
        if (count == 0) {
            // No points: every mean is 0 / 0.
            cx = cy = sx = sy = std::numeric_limits<double>::quiet_NaN();
        }
        cosX[k] = cx;
        cosY[k] = cy;
        sinX[k] = sx;
        sinY[k] = sy;
    }
    sinX.erase(sinX.begin());
    sinY.erase(sinY.begin());
    return CalibRoiParams::tm1Calib_t(cosX, cosY, sinX, sinY);
}

std::vector<OpdPosition> opdLutForTrajectory(IZVControlDevice& control, const CalibRoiParams::opdTraj_t& trajectory,
                                             const CalibGlobalParams& params)
{
    std::vector<OpdPosition> rows;
    for (const int position : trajectory.opdPositions()) {
        OpdPosition row;
        row.position = position;
        const auto fine = params.fineOpdLut.find(position);
        if (fine != params.fineOpdLut.end()) {
            const RefMemsPosition& mirrors = fine->second;
            row.tm2x = mirrors.tm2X;
            row.tm2y = mirrors.tm2Y;
            row.tm3x = mirrors.tm3X;
            row.tm3y = mirrors.tm3Y;
            row.tm4x = mirrors.tm4X;
            row.tm4y = mirrors.tm4Y;
        } else {
            logger::getLogger("Devices")->warn(
                "{}:{} Required Opd Position ({}) not present in Fine OPD Lut ! Used config LUT.", ZV_HERE, position);
            const auto opd = static_cast<std::uint64_t>(position);
            std::tie(row.tm2x, row.tm2y) = control.mems().interpolatedAuxiliary(1, opd);
            std::tie(row.tm3x, row.tm3y) = control.mems().interpolatedAuxiliary(2, opd);
            std::tie(row.tm4x, row.tm4y) = control.mems().interpolatedAuxiliary(3, opd);
        }
        rows.push_back(row);
    }
    return rows;
}

void sendOpdTrajectory(IZVControlDevice& control, const CalibRoiParams::opdTraj_t& trajectory,
                       const CalibGlobalParams& params, const DelayProvider& delays)
{
    control.opd().setLut(opdLutForTrajectory(control, trajectory, params));
    // The unit stores the table before it can take a trajectory over it.
    delays.delay(SETTLE_TIME);
    std::vector<OpdTrajectoryPoint> table;
    for (const auto& [arm, index] : trajectory.hwTrajectoryTable())
        table.push_back(OpdTrajectoryPoint{arm, index});
    control.opd().setTrajectory(table);
}

void sendOpdTrajectory(IZVControlDevice& control, const CalibRoiParams::opdTraj_t& trajectory,
                       const CalibGlobalParams& params)
{
    sendOpdTrajectory(control, trajectory, params, control.settleDelays());
}

void sendTm1Calib(IZVControlDevice& control, const CalibRoiParams::tm1Calib_t& coefficients)
{
    control.mems().resetFourier();
    const auto items = coefficients.toFirmwareOrder();
    if (const auto context = diagnostics::globalContext())
        context->addDiagnostic(__FILE__, __LINE__, "tm1_coeffs", npArray(items));
    FourierCoefficients record;
    record.order = coefficients.fourierOrder();
    record.a = coefficients.cosX();
    record.b = coefficients.cosY();
    record.c = coefficients.sinX();
    record.d = coefficients.sinY();
    control.mems().setFourier(record);
}

bool tuneAndSetDac(IZVControlDevice& control, ICameraDevice& camera, const CalibGlobalParams& params,
                   const std::atomic<bool>& abort, const DelayProvider& delays)
{
    if (!camera.isCapturing())
        logAndThrow<LogicError>(ZV_HERE, "Camera should be on when entering tuneAndSetDac function");
    auto log = logger::getLogger("Devices");
    std::uint64_t bestDac = control.laser().resistance();
    double bestCost = std::numeric_limits<double>::max();
    // The range is inclusive; stepping with != would wrap past the largest value.
    for (std::uint64_t dac = params.dacStart; dac <= params.dacEnd; ++dac) {
        if (abort.load()) {
            log->debug("{}:{} Abort request in DynDacTuning", ZV_HERE);
            return false;
        }
        control.laser().setTemporaryResistance(dac);
        delays.delay(SETTLE_TIME);
        const double cost = dacTuningMetric(camera.waitForImage());
        log->trace("{}:{} Metric @ DAC {}{}{}", ZV_HERE, dac, " = ", cost);
        if (cost < bestCost) {
            bestCost = cost;
            bestDac = dac;
        }
        if (dac == std::numeric_limits<std::uint64_t>::max())
            break;
    }
    control.laser().setTemporaryResistance(bestDac);
    const double gain = params.dacGainLut.at(bestDac);
    camera.setModeGain(CameraMode::Acquisition, gain);
    log->debug("{}:{} Dynamically tuned Dac: {}, Gain: {}, Computed Cost: {}", ZV_HERE, bestDac, gain, bestCost);
    camera.setMode(CameraMode::Acquisition);
    return true;
}

bool tuneAndSetDac(IZVControlDevice& control, ICameraDevice& camera, const CalibGlobalParams& params,
                   const std::atomic<bool>& abort)
{
    return tuneAndSetDac(control, camera, params, abort, control.settleDelays());
}

double dacTuningMetric(const PlaneData<unsigned char>& frame)
{
    // The diagonal of the frame's square part: a frame with fewer columns than rows would
    // otherwise be read past its end.
    const std::size_t count = static_cast<std::size_t>(std::max(0, std::min(frame.height(), frame.width())));
    const std::size_t step = static_cast<std::size_t>(frame.width()) + 1;
    const unsigned char* pixels = frame.data();
    std::vector<int> samples(count);
    for (std::size_t k = 0; k < count; ++k)
        samples[k] = pixels[k * step];
    double mean = 0;
    double variance = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t first = k > CONTRAST_HALF_WINDOW ? k - CONTRAST_HALF_WINDOW : 0;
        const std::size_t end = std::min(k + CONTRAST_HALF_WINDOW, count);
        const auto [lo, hi] = std::minmax_element(samples.begin() + first, samples.begin() + end);
        const double contrast = static_cast<double>(*hi - *lo) / static_cast<double>(*hi + *lo);
        const double m = static_cast<double>(k + 1);
        mean += (contrast - mean) / m;
        if (k >= 1)
            variance = variance * (m - 1) / m + (contrast - mean) * (contrast - mean) / (m - 1);
    }
    return variance;
}

} // namespace zv::devices::utils
