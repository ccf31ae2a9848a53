/*
 * Lets a caller assemble an acquisition from its own actions, stop actions and iteration limit,
 * all of which are handed on to the ZVAcquisition base and its private part.
 */
#include "acquisition/procedures/CustomAcquisition.h"

#include "procedures/ZVAcquisition_P.h"

namespace zv::acquisition::procedure {

// With areas alone, software autofocus is chosen; the other constructor leaves that choice to the
// caller.
CustomAcquisition::CustomAcquisition(const ParametrizedAreaList& areas)
    : ZVAcquisition(areas, AutofocusState::SOFTWARE_AUTOFOCUS)
{
}

CustomAcquisition::CustomAcquisition(const WellPlate& plate, const LocationList& locations,
                                     const ParametrizedAreaList& areas, AutofocusState autofocusState,
                                     const FocusMap& focus)
    : ZVAcquisition(plate, locations, areas, autofocusState, focus)
{
}

CustomAcquisition::~CustomAcquisition() = default;

void CustomAcquisition::addAction(std::unique_ptr<AcquisitionAction> action)
{
    // The runner owns the action from here, and deletes it when it cannot be appended.
    ZVAcquisition::addAction(action.release());
}

void CustomAcquisition::addStopAction(std::unique_ptr<AcquisitionAction> action)
{
    ZVAcquisition::addStopAction(action.release());
}

// Appends to the stop actions rather than replacing them, so it belongs after any custom stop
// actions that should come before the finish.
void CustomAcquisition::setDefaultStopAction()
{
    addStopAction(std::make_unique<FinishedAction>());
}

void CustomAcquisition::stopAfterNumberOfIterations(int iterations)
{
    impl_->maxIterations_ = iterations;
}

} // namespace zv::acquisition::procedure
