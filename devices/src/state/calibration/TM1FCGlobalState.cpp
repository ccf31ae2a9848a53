/*
 * Refines the TM1 coefficients in three chained inner steps: one prepares the unit and the
 * analyser, m_run carries out the correction, and the last stores the result and sends it to the
 * unit. The Tm1GlobalState reached through m_run is shared by the steps and carries the
 * calibration from the first to the last. setup must run before the state is entered, since it
 * creates the outer two steps and links the chain.
 */
#include "devices/state/calibration/TM1FCGlobalState.h"

#include "devices/LogAndThrow.h"
#include "devices/support/CalibrationsManager.h"
#include "devices/support/HologramsAnalyser.h"
#include "devices/support/ICalibrationError.h"
#include "devices/support/ICalibrationHelper.h"
#include "devices/state/calibration/Tm1GlobalState.h"
#include "devices/state/calibration/Tm1GlobalStateWrapper.h"
#include "devices/utils/DeviceUtils.h"

#include <logging/Logger.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IControlMems.h>
#include <hardware/control/IControlRotatingArm.h>
#include <hardware/control/IZVControlDevice.h>

#include <QFutureInterface>

namespace {

using zv::devices::CalibrationConnectionLostError;
using zv::devices::IZVControlDevice;
using zv::devices::state::calibstate::FullCalibrationSubState;
using zv::devices::state::calibstate::Tm1GlobalState;

// Turns a lost unit into CalibrationConnectionLostError; logAndThrow does not return, so the
// dereference is reached only with a unit. Both steps ask for the unit when they run instead of
// keeping a pointer from setup.
IZVControlDevice& unitOf(IZVControlDevice* unit)
{
    if (unit == nullptr)
        zv::devices::logAndThrow<CalibrationConnectionLostError>(zv::logger::located(ZV_HERE, ""), "",
                                                                 spdlog::level::err);
    return *unit;
}

/// Prepares the global correction: mirror centred, no stale full-turn event, fresh analyser data,
/// the ongoing calibration as the starting point.
class TM1FCGlobalInitState : public FullCalibrationSubState
{
public:
    TM1FCGlobalInitState(QState* parent, Tm1GlobalState& global)
        : FullCalibrationSubState("TM1FCGlobalInit", parent), m_global(global)
    {
    }

    bool runProcedure() override
    {
        IZVControlDevice& unit = unitOf(control());
        unit.mems().setMain({0.0, 0.0}, true);
        unit.arm().takeFullTurn();
        // Checked before the analyser and the shared correction are touched, so an abort here
        // leaves both as they were.
        helper()->throwOnAbortOrDisconnection();
        // Data gathered before the mirror was centred is dropped before the correction is given
        // the analyser, so that it does not start from it.
        helper()->hologramAnalyser().invalidateData();
        m_global.setup(helper(), helper()->hologramAnalyser());
        m_global.setCalib(helper()->calibrations().ongoingCalib());
        return true;
    }

private:
    // Not owned: it is reached through m_run and must outlive this step.
    Tm1GlobalState& m_global;
};

/// Puts the correction's coefficients in place of the ongoing ones and on the control unit.
class TM1FCGlobalFinalizeState : public FullCalibrationSubState
{
public:
    TM1FCGlobalFinalizeState(QState* parent, Tm1GlobalState& global)
        : FullCalibrationSubState("TM1FCGlobalFinalize", parent), m_global(global)
    {
    }

    bool runProcedure() override
    {
        IZVControlDevice& unit = unitOf(control());
        unit.laser().setReferenceBeam(false);
        unit.laser().setLaser(1);
        // Taken by reference so that the assignment reaches the manager's calibration. Only
        // tm1Calib is replaced; the other parameters there keep their values.
        auto& ongoing = helper()->calibrations().ongoingCalib();
        ongoing.tm1Calib = m_global.getCalib().tm1Calib;
        zv::devices::utils::sendTm1Calib(unit, ongoing.tm1Calib);
        return true;
    }

private:
    Tm1GlobalState& m_global;
};

} // namespace

namespace zv::devices::state::calibstate {

// m_run is created here because setup needs its global state for the two other steps.
TM1FCGlobalState::TM1FCGlobalState(QState* parent)
    : FullCalibrationSubState("TM1FCGlobal", parent), m_run(new Tm1GlobalStateWrapper(this))
{
}

TM1FCGlobalState::~TM1FCGlobalState() = default;

void TM1FCGlobalState::setup(QAbstractState* next, const std::shared_ptr<ICalibrationHelper>& helper,
                             QAbstractState* error)
{
    // Only the inner steps carry transitions: the compound state is left through them.
    auto* init = new TM1FCGlobalInitState(this, m_run->global());
    auto* finalize = new TM1FCGlobalFinalizeState(this, m_run->global());
    setInitialState(init);
    init->setup(m_run, helper, error);
    m_run->setup(finalize, helper, error);
    finalize->setup(next, helper, error);
    // The base's setup is not called, so the helper is kept here for runProcedure.
    m_helper = helper;
}

bool TM1FCGlobalState::runProcedure()
{
    // Before setup there is no helper, and a helper may have no future; the progress is then left
    // alone.
    if (QFutureInterface<void>* future = m_helper != nullptr ? m_helper->calibrationFutureInterface() : nullptr)
        future->setProgressValue(3);
    return false;
}

} // namespace zv::devices::state::calibstate
