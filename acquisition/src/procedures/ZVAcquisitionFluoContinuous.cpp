#include "acquisition/procedures/ZVAcquisitionFluoContinuous.h"

#include "acquisition/procedures/AcquisitionAction.h"

#include <definitions/acquisition/AutofocusState.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <logging/Logger.h>

#include <vector>

namespace zv::acquisition::procedure {

namespace {

/// The global area holding the one set of parameters, which StartFluoAction looks up by channel.
ParametrizedAreaList globalAreaWith(const FluoParameters& parameters)
{
    return ParametrizedAreaList(
        std::vector<ParametrizedArea>{ParametrizedArea(FluoParametersList(std::vector<FluoParameters>{parameters}))});
}

} // namespace

ZVAcquisitionFluoContinuous::ZVAcquisitionFluoContinuous(const FluoParameters& parameters)
    : ZVAcquisition(globalAreaWith(parameters), AutofocusState::NO_AUTOFOCUS)
{
    addAction(new StartFluoAction(parameters.fluoChannel()));
    addAction(new WaitForeverAction());
    addAction(new CodeExecutionAction([] {
        logger::getLogger("Acquisition")
            ->error("{}:{} Got an unexpected interrupt. FluoContinuous should be stopped through stop();", ZV_HERE);
    }));

    addStopAction(new StopFluoAction());
    addStopAction(new FinishedAction());
}

ZVAcquisitionFluoContinuous::~ZVAcquisitionFluoContinuous() = default;

} // namespace zv::acquisition::procedure
