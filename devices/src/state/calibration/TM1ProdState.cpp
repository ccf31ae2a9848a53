/*
 * Chains the TM1 steps in which the wavy search is refined by one PID-followed turn: initialize,
 * search, follow, finalize. The state does no work of its own, and its steps share results through
 * the helper's ongoing calibration.
 */
#include "devices/state/calibration/TM1ProdState.h"

#include "devices/state/calibration/TM1PIDFollowOnceState.h"
#include "devices/state/calibration/TM1FinalizeState.h"
#include "devices/state/calibration/TM1InitializeState.h"
#include "devices/state/calibration/TM1WavySearchState.h"

namespace zv::devices::state::calibstate {

TM1ProdState::TM1ProdState(QState* parent) : FullCalibrationSubState("TM1", parent) {}

TM1ProdState::~TM1ProdState() = default;

void TM1ProdState::setup(QAbstractState* next, const std::shared_ptr<ICalibrationHelper>& helper, QAbstractState* error)
{
    // The base's transitions would leave the compound state before its inner steps ran: only the
    // inner steps carry transitions.
    auto* initialize = new TM1InitializeState(this);
    auto* search = new TM1WavySearchState(this);
    // Must come after the search: it adds its coefficients to those the search stored, so it needs
    // them in place.
    auto* follow = new TM1PIDFollowOnceState(this);
    auto* finalize = new TM1FinalizeState(this);
    setInitialState(initialize);
    initialize->setup(search, helper, error);
    search->setup(follow, helper, error);
    follow->setup(finalize, helper, error);
    // Only the last step leads out to next, while each of the four can leave through error.
    finalize->setup(next, helper, error);
}

bool TM1ProdState::runProcedure()
{
    return false;
}

} // namespace zv::devices::state::calibstate
