#pragma once

// The vocabulary of acquisition procedures: small actions that the interpreter runs one after
// the other (double dispatch: accept calls the interpreter's execute for the action's own type).
// An action never changes after construction; the same object runs once per pass. Actions may be
// built on any thread; once handed to a runner they are only read, on the runner's thread, where
// code and conditions run too.

#include "acquisition/procedures/AcquisitionEvent.h"

#include <definitions/fluo/FluoChannel.h>

#include <chrono>
#include <functional>
#include <memory>

namespace zv::acquisition::procedure {

class ZVAcquisition_P;

struct AcquisitionAction
{
    AcquisitionAction() = default;
    virtual ~AcquisitionAction();
    AcquisitionAction& operator=(const AcquisitionAction&) = delete;

    virtual void accept(ZVAcquisition_P& interpreter) const = 0;
    /// A deep copy: wrapped actions are cloned too, functions copied with what they captured.
    virtual std::unique_ptr<AcquisitionAction> clone() const = 0;

protected:
    AcquisitionAction(const AcquisitionAction& other) = default;
};

struct StartWhiteLightAction : public AcquisitionAction
{
    StartWhiteLightAction() = default;
    StartWhiteLightAction(const StartWhiteLightAction& other) = default;
    void accept(ZVAcquisition_P& interpreter) const override;
    std::unique_ptr<AcquisitionAction> clone() const override;
};

struct StopWhiteLightAction : public AcquisitionAction
{
    StopWhiteLightAction() = default;
    StopWhiteLightAction(const StopWhiteLightAction& other) = default;
    void accept(ZVAcquisition_P& interpreter) const override;
    std::unique_ptr<AcquisitionAction> clone() const override;
};

/// Continuous fluorescence on the channel, with the parameters the current location has for it.
struct StartFluoAction : public AcquisitionAction
{
    explicit StartFluoAction(const FluoChannel& channel);
    StartFluoAction(const StartFluoAction& other) = default;
    void accept(ZVAcquisition_P& interpreter) const override;
    std::unique_ptr<AcquisitionAction> clone() const override;

    FluoChannel channel;
};

struct StopFluoAction : public AcquisitionAction
{
    StopFluoAction() = default;
    StopFluoAction(const StopFluoAction& other) = default;
    void accept(ZVAcquisition_P& interpreter) const override;
    std::unique_ptr<AcquisitionAction> clone() const override;
};

struct StartHolosAction : public AcquisitionAction
{
    StartHolosAction() = default;
    StartHolosAction(const StartHolosAction& other) = default;
    void accept(ZVAcquisition_P& interpreter) const override;
    std::unique_ptr<AcquisitionAction> clone() const override;
};

struct StopHolosAction : public AcquisitionAction
{
    StopHolosAction() = default;
    StopHolosAction(const StopHolosAction& other) = default;
    void accept(ZVAcquisition_P& interpreter) const override;
    std::unique_ptr<AcquisitionAction> clone() const override;
};

/// The holograms (and fluorescence) of the current location, grid position by grid position.
struct LocationShotAction : public AcquisitionAction
{
    LocationShotAction() = default;
    LocationShotAction(const LocationShotAction& other) = default;
    void accept(ZVAcquisition_P& interpreter) const override;
    std::unique_ptr<AcquisitionAction> clone() const override;
};

/// A valid calibration for the current location: from a stored one, a full one, or an
/// immediate failure for a location that failed before.
struct RequestCurrentLocationAppropriatelyCalibratedAction : public AcquisitionAction
{
    RequestCurrentLocationAppropriatelyCalibratedAction() = default;
    RequestCurrentLocationAppropriatelyCalibratedAction(
        const RequestCurrentLocationAppropriatelyCalibratedAction& other) = default;
    void accept(ZVAcquisition_P& interpreter) const override;
    std::unique_ptr<AcquisitionAction> clone() const override;
};

struct OptionalDynamicDacTuningAction : public AcquisitionAction
{
    OptionalDynamicDacTuningAction() = default;
    OptionalDynamicDacTuningAction(const OptionalDynamicDacTuningAction& other) = default;
    void accept(ZVAcquisition_P& interpreter) const override;
    std::unique_ptr<AcquisitionAction> clone() const override;
};

struct AutofocusAction : public AcquisitionAction
{
    AutofocusAction() = default;
    AutofocusAction(const AutofocusAction& other) = default;
    void accept(ZVAcquisition_P& interpreter) const override;
    std::unique_ptr<AcquisitionAction> clone() const override;
};

/// Advances to the next location (wrapping to the first) and moves the stage there.
struct MoveToNextLocationAction : public AcquisitionAction
{
    MoveToNextLocationAction() = default;
    MoveToNextLocationAction(const MoveToNextLocationAction& other) = default;
    void accept(ZVAcquisition_P& interpreter) const override;
    std::unique_ptr<AcquisitionAction> clone() const override;
};

/// Suspends the run until the event arrives.
struct WaitForEventAction : public AcquisitionAction
{
    explicit WaitForEventAction(const AcquisitionEvent& event);
    WaitForEventAction(const WaitForEventAction& other) = default;
    void accept(ZVAcquisition_P& interpreter) const override;
    std::unique_ptr<AcquisitionAction> clone() const override;

    AcquisitionEvent event;
};

/// Suspends the run until a stop request.
struct WaitForeverAction : public AcquisitionAction
{
    WaitForeverAction() = default;
    WaitForeverAction(const WaitForeverAction& other) = default;
    void accept(ZVAcquisition_P& interpreter) const override;
    std::unique_ptr<AcquisitionAction> clone() const override;
};

/// Hands the event to the run once the delay has passed; the run goes on at once.
struct SendEventAfterDelayAction : public AcquisitionAction
{
    SendEventAfterDelayAction(const AcquisitionEvent& event, const std::chrono::duration<double>& delay);
    SendEventAfterDelayAction(const SendEventAfterDelayAction& other) = default;
    void accept(ZVAcquisition_P& interpreter) const override;
    std::unique_ptr<AcquisitionAction> clone() const override;

    AcquisitionEvent event;
    std::chrono::duration<double> delay; // seconds
};

/// Calls code on the runner's thread; what it throws ends the run through its stop actions.
struct CodeExecutionAction : public AcquisitionAction
{
    explicit CodeExecutionAction(const std::function<void()>& code);
    CodeExecutionAction(const CodeExecutionAction& other) = default;
    void accept(ZVAcquisition_P& interpreter) const override;
    std::unique_ptr<AcquisitionAction> clone() const override;

    std::function<void()> code;
};

/// Registers where the matching catch action of the error stands.
struct TryAction : public AcquisitionAction
{
    explicit TryAction(const AcquisitionError& error);
    TryAction(const TryAction& other) = default;
    void accept(ZVAcquisition_P& interpreter) const override;
    std::unique_ptr<AcquisitionAction> clone() const override;

    AcquisitionError error;
};

/// Ends the try region of the error.
struct CatchAction : public AcquisitionAction
{
    explicit CatchAction(const AcquisitionError& error);
    CatchAction(const CatchAction& other) = default;
    void accept(ZVAcquisition_P& interpreter) const override;
    std::unique_ptr<AcquisitionAction> clone() const override;

    AcquisitionError error;
};

/// Ends the try region of the error and, when the error was caught, runs the action.
struct CatchActionThenDo : public AcquisitionAction
{
    /// Takes ownership of action; zv::LogicError (logged) for a null one.
    CatchActionThenDo(AcquisitionError error, AcquisitionAction* action);
    CatchActionThenDo(const CatchActionThenDo& other);
    ~CatchActionThenDo() override;
    void accept(ZVAcquisition_P& interpreter) const override;
    std::unique_ptr<AcquisitionAction> clone() const override;

    AcquisitionError error;
    std::unique_ptr<AcquisitionAction> action;
};

/// Forgets every registered try/catch pair.
struct ClearTryCatchActions : public AcquisitionAction
{
    ClearTryCatchActions() = default;
    ClearTryCatchActions(const ClearTryCatchActions& other) = default;
    void accept(ZVAcquisition_P& interpreter) const override;
    std::unique_ptr<AcquisitionAction> clone() const override;
};

/// Runs the action only when the condition holds.
struct ConditionalAction : public AcquisitionAction
{
    /// Takes ownership of action; zv::LogicError (logged) for a null one.
    ConditionalAction(AcquisitionAction* action, std::function<bool()> condition);
    ConditionalAction(const ConditionalAction& other);
    /// The condition goes first, then the action.
    ~ConditionalAction() override;
    void accept(ZVAcquisition_P& interpreter) const override;
    std::unique_ptr<AcquisitionAction> clone() const override;

    std::unique_ptr<AcquisitionAction> action;
    std::function<bool()> condition;
};

/// Marks the procedure finished and reports it.
struct FinishedAction : public AcquisitionAction
{
    FinishedAction() = default;
    FinishedAction(const FinishedAction& other) = default;
    void accept(ZVAcquisition_P& interpreter) const override;
    std::unique_ptr<AcquisitionAction> clone() const override;
};

} // namespace zv::acquisition::procedure
