#pragma once

// A fluent builder of a custom-acquisition program: each call appends one action to the record's
// procedure and returns the builder. Nothing runs and nothing is checked until an acquisition is
// started with the record. bindCustomAcquisitionParameters registers it in a Python module as
// CustomAcquisitionParameters with the nested enumerations Event and Error; the acquisition
// module does not call it.

#include <acquisition/procedures/AcquisitionEvent.h>
#include <acquisition/procedures/CustomAcquisitionParameters.h>

#include <definitions/fluo/FluoChannel.h>

#include <pymodule/Pybind.h>

#include <chrono>
#include <functional>
#include <memory>

namespace zv::acquisition {

class CustomizableAcquisitionWrapper : public procedure::CustomAcquisitionParameters
{
public:
    using procedure::CustomAcquisitionParameters::CustomAcquisitionParameters;

    /// Deletes every action of the procedure; stop actions, count and set-up stay.
    void clearProcedure();
    CustomizableAcquisitionWrapper& startWhiteLight();
    CustomizableAcquisitionWrapper& stopWhiteLight();
    CustomizableAcquisitionWrapper& startFluo(const FluoChannel& channel);
    CustomizableAcquisitionWrapper& stopFluo();
    CustomizableAcquisitionWrapper& startHolos();
    CustomizableAcquisitionWrapper& stopHolos();
    CustomizableAcquisitionWrapper& locationShot();
    CustomizableAcquisitionWrapper& requestCurrentLocationAppropriatelyCalibrated();
    CustomizableAcquisitionWrapper& optionalDacTuning();
    CustomizableAcquisitionWrapper& gotoNextPosition();
    CustomizableAcquisitionWrapper& waitFor(const procedure::AcquisitionEvent& event);
    CustomizableAcquisitionWrapper& autofocus();
    CustomizableAcquisitionWrapper& done();
    CustomizableAcquisitionWrapper& exec(const std::function<void()>& code);
    CustomizableAcquisitionWrapper& tryFor(const procedure::AcquisitionError& error);
    CustomizableAcquisitionWrapper& catchFor(const procedure::AcquisitionError& error);
    CustomizableAcquisitionWrapper& sendAfterDelay(const procedure::AcquisitionEvent& event,
                                                   const std::chrono::duration<double>& delay);
    /// Takes the action as its own.
    CustomizableAcquisitionWrapper& runIf(std::unique_ptr<procedure::AcquisitionAction> action,
                                          const std::function<bool()>& condition);

private:
    CustomizableAcquisitionWrapper& append(std::unique_ptr<procedure::AcquisitionAction> action);
};

void bindCustomAcquisitionParameters(pybind11::module_& module);

} // namespace zv::acquisition
