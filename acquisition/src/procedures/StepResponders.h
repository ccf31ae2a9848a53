#pragma once

// The step queues of location shots and autofocus runs: what each step waits for, and the
// responders through which the runner's device handlers hand the microscope's answers to
// whichever queue asked last. Owned by the interpreter and used on its thread only.

#include <cstdint>
#include <functional>
#include <string>

namespace zv::acquisition::procedure {

class ZVAcquisition_P;

/// The answer an autofocus step waits for.
enum class AutofocusExpectedEvent : std::int32_t
{
    STAGE_STOPPED = 0,
    AUTOFOCUS_DONE = 1,
    OFFSET_STORED = 2,
    /// Nothing: the next step runs at once. Also the idle value.
    NONE = 3,
};

/// The answer a location-shot step waits for.
enum class LocationShotExpectedEvent : std::int32_t
{
    STAGE_STOPPED = 0,
    AUTOFOCUS_DONE = 1,
    OFFSET_STORED = 2,
    /// HOLOGRAMS_DONE and DEVICE_IDLE, in either order.
    HOLOGRAMS_AND_IDLE = 3,
    HOLOGRAMS_DONE = 4,
    /// FLUO_IMAGE and DEVICE_IDLE, in either order.
    FLUO_AND_IDLE = 5,
    FLUO_IMAGE = 6,
    DEVICE_IDLE = 7,
    /// Nothing: the next step runs at once. Also the idle value.
    NONE = 8,
};

/// One queued step: its name (for the traces and the tests) and what it does, which returns the
/// answer its queue must wait for next.
template <class Expected>
struct QueuedStep
{
    std::string name;
    std::function<Expected()> run;
};
using LocationStep = QueuedStep<LocationShotExpectedEvent>;
using AutofocusStep = QueuedStep<AutofocusExpectedEvent>;

class AutofocusResponses
{
public:
    explicit AutofocusResponses(ZVAcquisition_P& interpreter) : interpreter_(&interpreter) {}
    virtual ~AutofocusResponses();
    AutofocusResponses(const AutofocusResponses&) = delete;
    AutofocusResponses& operator=(const AutofocusResponses&) = delete;

    virtual void autofocusDone() = 0;
    virtual void offsetStored() = 0;
    /// Empties the queue; the runner is idle afterwards.
    virtual void clear() = 0;
    /// The default stage continuation again, the queue cleared, INVALID_AUTOFOCUS raised.
    void failAutofocus();

protected:
    ZVAcquisition_P* interpreter_;
};

class AutofocusResponder : public AutofocusResponses
{
public:
    using AutofocusResponses::AutofocusResponses;
    void autofocusDone() override;
    void offsetStored() override;
    void clear() override;
};

class LocationShotResponder : public AutofocusResponses
{
public:
    using AutofocusResponses::AutofocusResponses;
    void autofocusDone() override;
    void offsetStored() override;
    /// Also forgets the focus values measured so far.
    void clear() override;
};

} // namespace zv::acquisition::procedure
