/*
 * Switches the white light on and keeps it on until a stop is requested, then runs the stop list,
 * which switches it off and finishes. No limit on passes is set here.
 */
#include "acquisition/procedures/ZVAcquisitionWhiteLight.h"

#include "acquisition/procedures/AcquisitionAction.h"

#include <definitions/acquisition/AutofocusState.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/fluo/FluoParameters.h>
#include <logging/Logger.h>

#include <vector>

namespace zv::acquisition::procedure {

namespace {

ParametrizedAreaList globalAreaWithoutFluo()
{
    return ParametrizedAreaList(std::vector<ParametrizedArea>{ParametrizedArea(FluoParametersList())});
}

} // namespace

ZVAcquisitionWhiteLight::ZVAcquisitionWhiteLight()
    : ZVAcquisition(globalAreaWithoutFluo(), AutofocusState::NO_AUTOFOCUS)
{
    addAction(new StartWhiteLightAction());
    addAction(new WaitForeverAction());
    // A stop leaves the main list for the stop list, so this action is reached only when the
    // endless wait ended some other way.
    addAction(new CodeExecutionAction([] {
        logger::getLogger("Acquisition")
            ->error("{}:{} Got an unexpected interrupt. WhiteLight should be stopped through stop();", ZV_HERE);
    }));

    addStopAction(new StopWhiteLightAction());
    addStopAction(new FinishedAction());
}

ZVAcquisitionWhiteLight::~ZVAcquisitionWhiteLight() = default;

} // namespace zv::acquisition::procedure
