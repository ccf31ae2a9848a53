/*
 * Supplies what every acquisition action needs in order to be run and copied. The interpreter
 * passes itself to accept(), which calls the execute() chosen by the action's concrete type, and
 * clone() makes an independent copy without the caller knowing that type. Actions that wrap
 * another action own it alone, so their copy constructors clone the wrapped action as well.
 */
#include "acquisition/procedures/AcquisitionAction.h"

#include "procedures/ZVAcquisition_P.h"

#include "acquisition/acquisition_utils.h"

#include <zvtools/Exception.h>

namespace zv::acquisition::procedure {

namespace {

// Takes ownership of a raw action pointer. A null pointer ends in a logged LogicError that names
// the wrapping class, so the copy constructors below can call clone() on the wrapped action
// without a test.
std::unique_ptr<AcquisitionAction> owned(AcquisitionAction* action, const char* owner)
{
    if (!action)
        logAndThrow<LogicError>(ZV_HERE, std::string(owner) + " needs an action to wrap");
    return std::unique_ptr<AcquisitionAction>(action);
}

} // namespace

AcquisitionAction::~AcquisitionAction() = default;

// Both bodies must be generated per class: *this then has the static type Name, which selects the
// matching execute() and lets make_unique call Name's own copy constructor.
#define ZV_DEFINE_ACTION(Name)                                                                                         \
    void Name::accept(ZVAcquisition_P& interpreter) const                                                              \
    {                                                                                                                  \
        interpreter.execute(*this);                                                                                    \
    }                                                                                                                  \
    std::unique_ptr<AcquisitionAction> Name::clone() const                                                             \
    {                                                                                                                  \
        return std::make_unique<Name>(*this);                                                                          \
    }

// An action class missing from this list has no accept() or clone() and does not link; each one
// listed also needs an execute() for its type.
ZV_DEFINE_ACTION(StartWhiteLightAction)
ZV_DEFINE_ACTION(StopWhiteLightAction)
ZV_DEFINE_ACTION(StartFluoAction)
ZV_DEFINE_ACTION(StopFluoAction)
ZV_DEFINE_ACTION(StartHolosAction)
ZV_DEFINE_ACTION(StopHolosAction)
ZV_DEFINE_ACTION(LocationShotAction)
ZV_DEFINE_ACTION(RequestCurrentLocationAppropriatelyCalibratedAction)
ZV_DEFINE_ACTION(OptionalDynamicDacTuningAction)
ZV_DEFINE_ACTION(AutofocusAction)
ZV_DEFINE_ACTION(MoveToNextLocationAction)
ZV_DEFINE_ACTION(WaitForEventAction)
ZV_DEFINE_ACTION(WaitForeverAction)
ZV_DEFINE_ACTION(SendEventAfterDelayAction)
ZV_DEFINE_ACTION(CodeExecutionAction)
ZV_DEFINE_ACTION(TryAction)
ZV_DEFINE_ACTION(CatchAction)
ZV_DEFINE_ACTION(CatchActionThenDo)
ZV_DEFINE_ACTION(ClearTryCatchActions)
ZV_DEFINE_ACTION(ConditionalAction)
ZV_DEFINE_ACTION(FinishedAction)

#undef ZV_DEFINE_ACTION

StartFluoAction::StartFluoAction(const FluoChannel& channel) : channel(channel) {}

WaitForEventAction::WaitForEventAction(const AcquisitionEvent& event) : event(event) {}

SendEventAfterDelayAction::SendEventAfterDelayAction(const AcquisitionEvent& event,
                                                     const std::chrono::duration<double>& delay)
    : event(event), delay(delay)
{
}

CodeExecutionAction::CodeExecutionAction(const std::function<void()>& code) : code(code) {}

TryAction::TryAction(const AcquisitionError& error) : error(error) {}

CatchAction::CatchAction(const AcquisitionError& error) : error(error) {}

// Inside owned(...) the name action means the parameter, not the member. The raw pointer belongs
// to this object from here on.
CatchActionThenDo::CatchActionThenDo(AcquisitionError error, AcquisitionAction* action)
    : error(error), action(owned(action, "CatchActionThenDo"))
{
}

// The unique_ptr member rules out an implicit copy. The base is named explicitly because a
// hand-written copy constructor would otherwise default-construct it.
CatchActionThenDo::CatchActionThenDo(const CatchActionThenDo& other)
    : AcquisitionAction(other), error(other.error), action(other.action->clone())
{
}

CatchActionThenDo::~CatchActionThenDo() = default;

ConditionalAction::ConditionalAction(AcquisitionAction* action, std::function<bool()> condition)
    : action(owned(action, "ConditionalAction")), condition(std::move(condition))
{
}

// The wrapped action is cloned, but the condition is copied as a std::function: pointers or
// references it captured still refer to the same objects in both copies.
ConditionalAction::ConditionalAction(const ConditionalAction& other)
    : AcquisitionAction(other), action(other.action->clone()), condition(other.condition)
{
}

ConditionalAction::~ConditionalAction() = default;

} // namespace zv::acquisition::procedure
