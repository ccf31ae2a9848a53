#pragma once

// Stateless helpers shared by the calibration procedures and the hardware abstraction: the
// quadrant-cell measurement of the laser spot, the Fourier analysis of the main mirror's spot
// path, the transfers of a calibration to the control unit and the dynamic tuning of the laser
// DAC. Everything runs on the caller's thread (the device thread) and blocks it.

#include "devices/support/CalibRoiParams.h"
#include "devices/utils/CalibGlobalParams.h"

#include <hardware/control/ControlCommands.h>
#include <planedata/PlaneData.h>
#include <zvmath/Vec2D.h>
#include <zvtools/DefaultDelayProvider.h>

#include <atomic>
#include <vector>

namespace zv::devices {
class ICameraDevice;
class IZVControlDevice;
} // namespace zv::devices

namespace zv::devices::utils {

/// The int sum of one of the four R/2 x C/2 blocks: 1 bottom right, 2 bottom left, 3 top left,
/// 4 top right. With odd sizes the last row and column belong to no block; any other quadrant,
/// or fewer than two rows, gives 0.
void quadrantSum(const PlaneData<unsigned char>& frame, int quadrant, int& out);

/// Grabs one frame and measures the spot on it: x is the right half minus the left half over the
/// total, y the bottom half minus the top half. A black frame gives NaN, NaN and false; otherwise
/// the result tells whether the total reaches threshold. x and y are written in both cases. A
/// camera that cannot grab throws its Disconnection.
bool getSpotPosition(ICameraDevice* camera, double& x, double& y, int threshold);

/// The real Fourier series of the points' x and y up to order min(N/2 + 1, order) - 1, for points
/// taken at equal steps over one period. An order below 1 is refused with zv::LogicError.
CalibRoiParams::tm1Calib_t fourierAnalysis(const std::vector<Vec2D>& points, int order);

/// One look-up row per OPD position of the trajectory, ascending: the fine table's row, or (with a
/// warning) the mirror positions the configuration's linear tables give.
std::vector<OpdPosition> opdLutForTrajectory(IZVControlDevice& control, const CalibRoiParams::opdTraj_t& trajectory,
                                             const CalibGlobalParams& params);

/// Sends the trajectory's look-up table, waits 100 ms (through delays, else the unit's settle
/// waits), then sends the trajectory itself.
void sendOpdTrajectory(IZVControlDevice& control, const CalibRoiParams::opdTraj_t& trajectory,
                       const CalibGlobalParams& params, const DelayProvider& delays);
void sendOpdTrajectory(IZVControlDevice& control, const CalibRoiParams::opdTraj_t& trajectory,
                       const CalibGlobalParams& params);

/// Resets the main mirror's Fourier correction and sends the coefficients (recorded as the
/// diagnostic "tm1_coeffs" while a recording runs).
void sendTm1Calib(IZVControlDevice& control, const CalibRoiParams::tm1Calib_t& coefficients);

/// Tries every DAC value of the range (100 ms through delays, else the unit's settle waits, and one
/// frame each), keeps the one with the lowest
/// dacTuningMetric (the lower on a tie; NaN never wins), sets it with its gain for the acquisition
/// mode and applies that mode. False when abort was raised (gain and mode untouched). The camera
/// must be grabbing (zv::LogicError otherwise); a best DAC missing from the gain table throws
/// std::out_of_range.
bool tuneAndSetDac(IZVControlDevice& control, ICameraDevice& camera, const CalibGlobalParams& params,
                   const std::atomic<bool>& abort, const DelayProvider& delays);
bool tuneAndSetDac(IZVControlDevice& control, ICameraDevice& camera, const CalibGlobalParams& params,
                   const std::atomic<bool>& abort);

/// The population variance of the local contrast (max - min) / (max + min) over windows of up
/// to 20 samples along the frame's diagonal (min(rows, columns) samples). A black window makes it
/// NaN; an empty frame gives 0.
double dacTuningMetric(const PlaneData<unsigned char>& frame);

} // namespace zv::devices::utils
