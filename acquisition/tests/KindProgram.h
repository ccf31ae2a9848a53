#pragma once

// The program of an acquisition kind as text, for the kinds' tests: one line per action of the
// main or the stop list, arguments in brackets ("Wait(CALIBRATION_DONE)"), wrapped actions inside
// ("Catch(INVALID_CALIBRATION, Wait(WHITELIGHT_DONE))", "If(Wait(WAKE_UP))").

#include "procedures/ZVAcquisition_P.h"

#include <acquisition/procedures/AcquisitionAction.h>
#include <acquisition/procedures/AcquisitionEvent.h>
#include <acquisition/procedures/CustomAcquisition.h>
#include <acquisition/procedures/CustomAcquisitionParameters.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/SetupMetadata.h>

#include <memory>
#include <string>
#include <vector>

namespace zv::acquisition::procedure::test {

inline std::string describe(const AcquisitionAction& action)
{
    if (const auto* a = dynamic_cast<const WaitForEventAction*>(&action))
        return "Wait(" + toString(a->event) + ")";
    if (const auto* a = dynamic_cast<const SendEventAfterDelayAction*>(&action))
        return "Send(" + toString(a->event) + ", " + std::to_string(a->delay.count()) + ")";
    if (const auto* a = dynamic_cast<const TryAction*>(&action))
        return "Try(" + toString(a->error) + ")";
    if (const auto* a = dynamic_cast<const CatchAction*>(&action))
        return "CatchOnly(" + toString(a->error) + ")";
    if (const auto* a = dynamic_cast<const CatchActionThenDo*>(&action))
        return "Catch(" + toString(a->error) + ", " + describe(*a->action) + ")";
    if (const auto* a = dynamic_cast<const ConditionalAction*>(&action))
        return "If(" + describe(*a->action) + ")";
    if (const auto* a = dynamic_cast<const StartFluoAction*>(&action))
        return "StartFluo(" + fluoChannelToString(a->channel) + ")";
    if (dynamic_cast<const CodeExecutionAction*>(&action))
        return "Code";
    if (dynamic_cast<const ClearTryCatchActions*>(&action))
        return "Clear";
    if (dynamic_cast<const WaitForeverAction*>(&action))
        return "WaitForever";
    if (dynamic_cast<const FinishedAction*>(&action))
        return "Finished";
    if (dynamic_cast<const StartWhiteLightAction*>(&action))
        return "StartWhiteLight";
    if (dynamic_cast<const StopWhiteLightAction*>(&action))
        return "StopWhiteLight";
    if (dynamic_cast<const StopFluoAction*>(&action))
        return "StopFluo";
    if (dynamic_cast<const StartHolosAction*>(&action))
        return "StartHolos";
    if (dynamic_cast<const StopHolosAction*>(&action))
        return "StopHolos";
    if (dynamic_cast<const LocationShotAction*>(&action))
        return "LocationShot";
    if (dynamic_cast<const RequestCurrentLocationAppropriatelyCalibratedAction*>(&action))
        return "Calibrate";
    if (dynamic_cast<const OptionalDynamicDacTuningAction*>(&action))
        return "DacTuning";
    if (dynamic_cast<const AutofocusAction*>(&action))
        return "Autofocus";
    if (dynamic_cast<const MoveToNextLocationAction*>(&action))
        return "Move";
    return "?";
}

inline std::vector<std::string> describe(const std::vector<std::unique_ptr<AcquisitionAction>>& actions)
{
    std::vector<std::string> lines;
    for (const auto& action : actions)
        lines.push_back(describe(*action));
    return lines;
}

/// A kind with its interpreter in reach.
template <class Kind>
class Open : public Kind
{
public:
    using Kind::Kind;
    ZVAcquisition_P& interpreter() { return *this->impl_; }
    std::vector<std::string> program() { return describe(interpreter().actions_); }
    std::vector<std::string> stopProgram() { return describe(interpreter().stopActions_); }
};

/// What the acquisition state does with a record on startAcquiring, for a record without autofocus.
inline std::unique_ptr<Open<CustomAcquisition>> fromParameters(const CustomAcquisitionParameters& parameters,
                                                               const FocusMap& focus)
{
    const AcquisitionSettings& settings = parameters.settings.acquisitionSettings();
    auto kind = std::make_unique<Open<CustomAcquisition>>(settings.wellplate(), settings.locations(), settings.areas(),
                                                          AutofocusState::NO_AUTOFOCUS, focus);
    kind->stopAfterNumberOfIterations(parameters.iterationCountBeforeStop);
    for (const auto& action : parameters.actions)
        kind->addAction(action->clone());
    if (parameters.stopActions.empty()) {
        kind->setDefaultStopAction();
    } else {
        for (const auto& action : parameters.stopActions)
            kind->addStopAction(action->clone());
    }
    return kind;
}

} // namespace zv::acquisition::procedure::test
