#pragma once

// An acquisition whose main and stop lists are exactly its caller's actions: the acquisition state
// builds one from a CustomAcquisitionParameters record with clones of the record's actions, its
// iteration limit, and the default stop list when the record has none.
//
// Lives on the thread that created it, as every runner does.

#include "acquisition/procedures/AcquisitionAction.h"
#include "acquisition/procedures/ZVAcquisition.h"

#include <acquisition/FocusMap.h>

#include <definitions/acquisition/AutofocusState.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellPlate.h>

#include <memory>

namespace zv::acquisition::procedure {

class CustomAcquisition : public ZVAcquisition
{
public:
    /// The runner's default plate and location, with the software autofocus.
    explicit CustomAcquisition(const ParametrizedAreaList& areas);
    CustomAcquisition(const WellPlate& plate, const LocationList& locations, const ParametrizedAreaList& areas,
                      AutofocusState autofocusState, const FocusMap& focus);
    ~CustomAcquisition() override;

    void addAction(std::unique_ptr<AcquisitionAction> action);
    void addStopAction(std::unique_ptr<AcquisitionAction> action);
    /// A single FinishedAction as stop list.
    void setDefaultStopAction();
    /// -1: no limit.
    void stopAfterNumberOfIterations(int iterations);
};

} // namespace zv::acquisition::procedure
