/*
 * Runs the TM1 global correction as the initial child of a larger calibration state and sorts its
 * outcomes: new coefficients lead to the next state, while an error, an abort or a failure to
 * converge enters a child that logs and throws the calibration error.
 */
#include "devices/state/calibration/Tm1GlobalStateWrapper.h"

#include "devices/LogAndThrow.h"
#include "devices/support/ICalibrationError.h"
#include "devices/state/calibration/Tm1GlobalState.h"

#include <logging/Logger.h>

namespace zv::devices::state::calibstate {

namespace {

/// Reached on the correction's error, abort or failure to converge.
class TM1FCGlobalFinalizeWithErrorState : public FullCalibrationSubState
{
public:
    explicit TM1FCGlobalFinalizeWithErrorState(QState* parent)
        : FullCalibrationSubState("TM1FCGlobalFinalizeWithError", parent)
    {
    }

    bool runProcedure() override
    {
        // Leaves by the exception, so no value is returned.
        logAndThrow<CalibrationTm1GlobalError>(logger::located(ZV_HERE, ""), "", spdlog::level::err);
    }
};

} // namespace

Tm1GlobalStateWrapper::Tm1GlobalStateWrapper(QState* parent)
    : FullCalibrationSubState("TM1FCGlobalRun", parent), m_global(new Tm1GlobalState(*this))
{
}

Tm1GlobalStateWrapper::~Tm1GlobalStateWrapper() = default;

// Makes a new failure state and new transitions at each call, so it is to be called once per
// wrapper.
void Tm1GlobalStateWrapper::setup(QAbstractState* next, const std::shared_ptr<ICalibrationHelper>& helper,
                                  QAbstractState* error)
{
    auto* failure = new TM1FCGlobalFinalizeWithErrorState(this);
    failure->setup(next, helper, error);
    setInitialState(m_global);
    addTransition(m_global, &Tm1GlobalState::updatedTm1Calib, next);
    addTransition(m_global, &Tm1GlobalState::errorSignal, failure);
    addTransition(m_global, &Tm1GlobalState::abortedSignal, failure);
    addTransition(m_global, &Tm1GlobalState::failedToConverge, failure);
}

bool Tm1GlobalStateWrapper::runProcedure()
{
    return false;
}

} // namespace zv::devices::state::calibstate
