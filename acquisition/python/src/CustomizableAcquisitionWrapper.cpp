#include "CustomizableAcquisitionWrapper.h"

#include <acquisition/procedures/AcquisitionAction.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/SetupMetadata.h>

#include <pymodule/PythonCallable.h>

#include <utility>

namespace zv::acquisition {

namespace py = pybind11;
using namespace procedure;

CustomizableAcquisitionWrapper& CustomizableAcquisitionWrapper::append(std::unique_ptr<AcquisitionAction> action)
{
    actions.push_back(std::move(action));
    return *this;
}

void CustomizableAcquisitionWrapper::clearProcedure()
{
    actions.clear();
}

CustomizableAcquisitionWrapper& CustomizableAcquisitionWrapper::startWhiteLight()
{
    return append(std::make_unique<StartWhiteLightAction>());
}

CustomizableAcquisitionWrapper& CustomizableAcquisitionWrapper::stopWhiteLight()
{
    return append(std::make_unique<StopWhiteLightAction>());
}

CustomizableAcquisitionWrapper& CustomizableAcquisitionWrapper::startFluo(const FluoChannel& channel)
{
    return append(std::make_unique<StartFluoAction>(channel));
}

CustomizableAcquisitionWrapper& CustomizableAcquisitionWrapper::stopFluo()
{
    return append(std::make_unique<StopFluoAction>());
}

CustomizableAcquisitionWrapper& CustomizableAcquisitionWrapper::startHolos()
{
    return append(std::make_unique<StartHolosAction>());
}

CustomizableAcquisitionWrapper& CustomizableAcquisitionWrapper::stopHolos()
{
    return append(std::make_unique<StopHolosAction>());
}

CustomizableAcquisitionWrapper& CustomizableAcquisitionWrapper::locationShot()
{
    return append(std::make_unique<LocationShotAction>());
}

CustomizableAcquisitionWrapper& CustomizableAcquisitionWrapper::requestCurrentLocationAppropriatelyCalibrated()
{
    return append(std::make_unique<RequestCurrentLocationAppropriatelyCalibratedAction>());
}

CustomizableAcquisitionWrapper& CustomizableAcquisitionWrapper::optionalDacTuning()
{
    return append(std::make_unique<OptionalDynamicDacTuningAction>());
}

CustomizableAcquisitionWrapper& CustomizableAcquisitionWrapper::gotoNextPosition()
{
    return append(std::make_unique<MoveToNextLocationAction>());
}

CustomizableAcquisitionWrapper& CustomizableAcquisitionWrapper::waitFor(const AcquisitionEvent& event)
{
    return append(std::make_unique<WaitForEventAction>(event));
}

CustomizableAcquisitionWrapper& CustomizableAcquisitionWrapper::autofocus()
{
    return append(std::make_unique<AutofocusAction>());
}

CustomizableAcquisitionWrapper& CustomizableAcquisitionWrapper::done()
{
    return append(std::make_unique<FinishedAction>());
}

CustomizableAcquisitionWrapper& CustomizableAcquisitionWrapper::exec(const std::function<void()>& code)
{
    return append(std::make_unique<CodeExecutionAction>(code));
}

CustomizableAcquisitionWrapper& CustomizableAcquisitionWrapper::tryFor(const AcquisitionError& error)
{
    return append(std::make_unique<TryAction>(error));
}

CustomizableAcquisitionWrapper& CustomizableAcquisitionWrapper::catchFor(const AcquisitionError& error)
{
    return append(std::make_unique<CatchAction>(error));
}

CustomizableAcquisitionWrapper& CustomizableAcquisitionWrapper::sendAfterDelay(
    const AcquisitionEvent& event, const std::chrono::duration<double>& delay)
{
    return append(std::make_unique<SendEventAfterDelayAction>(event, delay));
}

CustomizableAcquisitionWrapper& CustomizableAcquisitionWrapper::runIf(std::unique_ptr<AcquisitionAction> action,
                                                                      const std::function<bool()>& condition)
{
    return append(std::make_unique<ConditionalAction>(action.release(), condition));
}

void bindCustomAcquisitionParameters(py::module_& module)
{
    using Builder = CustomizableAcquisitionWrapper;
    py::class_<Builder, std::shared_ptr<Builder>> builder(module, "CustomAcquisitionParameters");
    py::enum_<AcquisitionEvent>(builder, "Event")
        .value("RECALIBRATION_REQUIRED", AcquisitionEvent::RECALIBRATION_REQUIRED)
        .value("CALIBRATION_DONE", AcquisitionEvent::CALIBRATION_DONE)
        .value("DAC_TUNING_DONE", AcquisitionEvent::DAC_TUNING_DONE)
        .value("AUTOFOCUS_DONE", AcquisitionEvent::AUTOFOCUS_DONE)
        .value("IN_POSITION", AcquisitionEvent::IN_POSITION)
        .value("LOCATION_SHOT_DONE", AcquisitionEvent::LOCATION_SHOT_DONE)
        .value("WAKE_UP", AcquisitionEvent::WAKE_UP)
        .value("WAIT_FOREVER", AcquisitionEvent::ETERNITY);
    py::enum_<AcquisitionError>(builder, "Error")
        .value("INVALID_CALIBRATION", AcquisitionError::INVALID_CALIBRATION)
        .value("INVALID_LOCATION", AcquisitionError::INVALID_LOCATION);

    // Every builder hands back the object it was called on.
    const auto self = py::return_value_policy::reference_internal;
    builder
        .def(py::init(
            [](const SetupMetadata& setup, int iterations) { return std::make_shared<Builder>(setup, iterations); }))
        .def_readwrite("iteration_count_before_stop", &Builder::iterationCountBeforeStop)
        .def_property_readonly(
            "settings", [](Builder& record) -> AcquisitionSettings& { return record.settings.acquisitionSettings(); },
            self)
        .def("clear_procedure", &Builder::clearProcedure)
        .def("do_start_white_light", &Builder::startWhiteLight, self)
        .def("do_stop_white_light", &Builder::stopWhiteLight, self)
        .def("do_start_fluo", &Builder::startFluo, self)
        .def("do_stop_fluo", &Builder::stopFluo, self)
        .def("do_start_holos", &Builder::startHolos, self)
        .def("do_stop_holos", &Builder::stopHolos, self)
        .def("do_location_shot", &Builder::locationShot, self)
        .def("do_request_current_location_appropriately_calibrated",
             &Builder::requestCurrentLocationAppropriatelyCalibrated, self)
        .def("do_optional_dac_tuning", &Builder::optionalDacTuning, self)
        .def("do_goto_next_position", &Builder::gotoNextPosition, self)
        .def("do_wait_for", &Builder::waitFor, self)
        .def("do_autofocus", &Builder::autofocus, self)
        .def("add_done", &Builder::done, self)
        .def(
            "do_exec",
            [](Builder& record, const py::function& code) -> Builder& {
                const zv::python::PythonCallable callable(code);
                // A raised Python error leaves as a native exception, into the procedure.
                return record.exec([callable] { callable.invoke(); });
            },
            self)
        .def("do_try", &Builder::tryFor, self)
        .def("do_catch", &Builder::catchFor, self)
        .def("do_send_after_delay", &Builder::sendAfterDelay, self)
        .def(
            "do_run_if",
            [](Builder& record, const AcquisitionAction& action, const py::function& condition) -> Builder& {
                const zv::python::PythonCallable callable(condition);
                // The conditional action owns what it runs: it gets an action of its own, never
                // one that Python still holds.
                return record.runIf(action.clone(), [callable] { return callable.invoke<bool>(); });
            },
            self);
}

} // namespace zv::acquisition
