/*
 * Chains the TM1 steps in which the wavy search is refined by the global correction: initialize,
 * search, global, finalize. It differs from TM1ProdState in the third step alone, and both pass
 * the same state name, "TM1".
 */
#include "devices/state/calibration/TM1State.h"

#include "devices/state/calibration/TM1FCGlobalState.h"
#include "devices/state/calibration/TM1FinalizeState.h"
#include "devices/state/calibration/TM1InitializeState.h"
#include "devices/state/calibration/TM1WavySearchState.h"

namespace zv::devices::state::calibstate {

TM1State::TM1State(QState* parent) : FullCalibrationSubState("TM1", parent) {}

TM1State::~TM1State() = default;

void TM1State::setup(QAbstractState* next, const std::shared_ptr<ICalibrationHelper>& helper, QAbstractState* error)
{
    // The base's transitions would leave the compound state before its inner steps ran: only the
    // inner steps carry transitions.
    auto* initialize = new TM1InitializeState(this);
    auto* search = new TM1WavySearchState(this);
    // Itself a compound state with its own inner steps; it starts from the ongoing calibration,
    // which the search must have filled before.
    auto* global = new TM1FCGlobalState(this);
    auto* finalize = new TM1FinalizeState(this);
    setInitialState(initialize);
    initialize->setup(search, helper, error);
    search->setup(global, helper, error);
    global->setup(finalize, helper, error);
    // The one way out on success; a failure in an earlier step goes straight to error and skips
    // the finalize step.
    finalize->setup(next, helper, error);
}

bool TM1State::runProcedure()
{
    return false;
}

} // namespace zv::devices::state::calibstate
