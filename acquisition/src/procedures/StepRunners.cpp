// The two step runners of location shots and autofocus runs, and the responders through which the
// device handlers answer them.

#include "procedures/StepResponders.h"
#include "procedures/ZVAcquisition_P.h"

#include "acquisition/procedures/ZVAcquisition.h"

#include <logging/Logger.h>

#include <chrono>

namespace zv::acquisition::procedure {

namespace {

int number(LocationShotExpectedEvent event)
{
    return static_cast<int>(event);
}

} // namespace

AutofocusResponses::~AutofocusResponses() = default;

void AutofocusResponses::failAutofocus()
{
    interpreter_->onStageStopped_ = interpreter_->defaultOnStageStopped_;
    clear();
    interpreter_->onError(AcquisitionError::INVALID_AUTOFOCUS);
}

void AutofocusResponder::autofocusDone()
{
    interpreter_->nextAutofocusStep(AutofocusExpectedEvent::AUTOFOCUS_DONE);
}

void AutofocusResponder::offsetStored()
{
    interpreter_->nextAutofocusStep(AutofocusExpectedEvent::OFFSET_STORED);
}

void AutofocusResponder::clear()
{
    interpreter_->autofocusSteps_.clear();
    interpreter_->expectedAutofocusEvent_ = AutofocusExpectedEvent::NONE;
}

void LocationShotResponder::autofocusDone()
{
    interpreter_->nextLocationStep(LocationShotExpectedEvent::AUTOFOCUS_DONE);
}

void LocationShotResponder::offsetStored()
{
    interpreter_->nextLocationStep(LocationShotExpectedEvent::OFFSET_STORED);
}

void LocationShotResponder::clear()
{
    interpreter_->autofocusHelper_.invalidateMeasuredValues();
    interpreter_->locationSteps_.clear();
    interpreter_->expectedLocationEvent_ = LocationShotExpectedEvent::NONE;
    interpreter_->operationStartAwaited_ = false;
}

void ZVAcquisition_P::closeStepContext(std::weak_ptr<diagnostics::Context>& context)
{
    const auto opened = context.lock();
    if (opened && opened == diagnosticContext_.active())
        diagnosticContext_.pop();
    context.reset();
}

void ZVAcquisition_P::nextLocationStep(LocationShotExpectedEvent received)
{
    using E = LocationShotExpectedEvent;
    currentResponder_ = locationShotResponder_.get();
    for (;;) {
        log_->trace("{}:{} Expected {}, received {}", ZV_HERE, number(expectedLocationEvent_), number(received));
        E& expected = expectedLocationEvent_;
        if (expected != E::NONE) {
            if (expected == E::FLUO_AND_IDLE || expected == E::HOLOGRAMS_AND_IDLE) {
                const E data = expected == E::FLUO_AND_IDLE ? E::FLUO_IMAGE : E::HOLOGRAMS_DONE;
                if (received == data)
                    expected = E::DEVICE_IDLE;
                else if (received == E::DEVICE_IDLE)
                    expected = data;
                return;
            }
            if (received != expected)
                return;
        }
        log_->trace("{}:{} Next location step of remaining {}", ZV_HERE, locationSteps_.size());
        if (locationSteps_.empty()) {
            closeStepContext(locationShotContext_);
            onStageStopped_ = defaultOnStageStopped_;
            expected = E::NONE;
            post(std::chrono::milliseconds(0), "The end of a location shot",
                 [this] { onEvent(AcquisitionEvent::LOCATION_SHOT_DONE); });
            return;
        }
        const auto step = std::move(locationSteps_.front());
        locationSteps_.pop_front();
        expectedLocationEvent_ = step.run();
        if (expectedLocationEvent_ == E::HOLOGRAMS_AND_IDLE || expectedLocationEvent_ == E::FLUO_AND_IDLE)
            operationStartAwaited_ = true;
        received = E::NONE;
    }
}

void ZVAcquisition_P::nextAutofocusStep(AutofocusExpectedEvent received)
{
    currentResponder_ = autofocusResponder_.get();
    while (received == expectedAutofocusEvent_ || expectedAutofocusEvent_ == AutofocusExpectedEvent::NONE) {
        log_->trace("{}:{} Next autofocus step of remaining {}", ZV_HERE, autofocusSteps_.size());
        if (autofocusSteps_.empty()) {
            closeStepContext(autofocusContext_);
            onStageStopped_ = defaultOnStageStopped_;
            expectedAutofocusEvent_ = AutofocusExpectedEvent::NONE;
            post(std::chrono::milliseconds(0), "The end of an autofocus run",
                 [this] { onEvent(AcquisitionEvent::AUTOFOCUS_DONE); });
            return;
        }
        const auto step = std::move(autofocusSteps_.front());
        autofocusSteps_.pop_front();
        expectedAutofocusEvent_ = step.run();
        received = AutofocusExpectedEvent::NONE;
    }
}

} // namespace zv::acquisition::procedure
