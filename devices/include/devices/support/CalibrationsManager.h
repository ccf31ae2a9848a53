#pragma once

// The in-memory store of the calibrations made since its owner was created: each under its
// identifier, which one the control unit currently runs with, the one being built by a running
// procedure, and the microscope-wide parameters. Nothing is written to disk. No lock: one user at
// a time (the device thread and the procedures it starts).

#include "devices/support/CalibId.h"
#include "devices/support/CalibRoiParams.h"
#include "devices/utils/CalibGlobalParams.h"

#include <memory>

namespace zv::devices {

class CalibrationsManager
{
public:
    CalibrationsManager();
    ~CalibrationsManager();
    CalibrationsManager(const CalibrationsManager&) = delete;
    CalibrationsManager& operator=(const CalibrationsManager&) = delete;

    /// Stores a copy under a new identifier, made current when makeCurrent is set.
    calibration::CalibId addNewCalib(const CalibRoiParams& params, bool makeCurrent);
    /// Stores a copy of source's parameters under a new identifier; the current one is kept.
    /// zv::RuntimeError for an identifier that is not stored (no identifier is used up).
    calibration::CalibId copyCalibrationOfCalibId(const calibration::CalibId& source);
    /// A copy of the stored parameters; zv::RuntimeError when not stored.
    CalibRoiParams getCalib(const calibration::CalibId& id) const;
    /// Replaces the stored parameters; zv::RuntimeError when not stored.
    void setCalib(const calibration::CalibId& id, const CalibRoiParams& params);
    /// Makes id current; false (nothing changes) when it already is or is not stored.
    bool changeCalib(const calibration::CalibId& id);
    calibration::CalibId currentCalibId() const;
    /// std::out_of_range when the current identifier is not stored.
    void updateCurrentOpdPosition(int opdPosition);
    CalibRoiParams& ongoingCalib();
    CalibGlobalParams& calibGlobalParams();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zv::devices
