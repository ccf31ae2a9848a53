// The actions that ask the instrument for something. The runner has no device execution of its
// own: it refuses them with a logic error, which ends the procedure through its stop actions
// instead of leaving it waiting for an answer that never comes.

#include "procedures/ZVAcquisition_P.h"

#include "acquisition/acquisition_utils.h"

#include <zvtools/Exception.h>

#include <string>

namespace zv::acquisition::procedure {

namespace {

[[noreturn]] void refuse(const std::string& action)
{
    logAndThrow<LogicError>(ZV_HERE, "No device execution for " + action);
}

} // namespace

template <>
void ZVAcquisition_P::execute(const StartWhiteLightAction&)
{
    refuse("StartWhiteLightAction");
}

template <>
void ZVAcquisition_P::execute(const StopWhiteLightAction&)
{
    refuse("StopWhiteLightAction");
}

template <>
void ZVAcquisition_P::execute(const StartFluoAction&)
{
    refuse("StartFluoAction");
}

template <>
void ZVAcquisition_P::execute(const StopFluoAction&)
{
    refuse("StopFluoAction");
}

template <>
void ZVAcquisition_P::execute(const StartHolosAction&)
{
    refuse("StartHolosAction");
}

template <>
void ZVAcquisition_P::execute(const StopHolosAction&)
{
    refuse("StopHolosAction");
}

template <>
void ZVAcquisition_P::execute(const LocationShotAction&)
{
    refuse("LocationShotAction");
}

template <>
void ZVAcquisition_P::execute(const RequestCurrentLocationAppropriatelyCalibratedAction&)
{
    refuse("RequestCurrentLocationAppropriatelyCalibratedAction");
}

template <>
void ZVAcquisition_P::execute(const OptionalDynamicDacTuningAction&)
{
    refuse("OptionalDynamicDacTuningAction");
}

template <>
void ZVAcquisition_P::execute(const AutofocusAction&)
{
    refuse("AutofocusAction");
}

template <>
void ZVAcquisition_P::execute(const MoveToNextLocationAction&)
{
    refuse("MoveToNextLocationAction");
}

} // namespace zv::acquisition::procedure
