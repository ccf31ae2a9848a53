#include "Acquisitions.h"

#include "ApiThread.h"
#include "CustomizableAcquisitionWrapper.h"
#include "RoughFocuses.h"

#include <acquisition/Api.h>
#include <acquisition/procedures/AcquisitionAction.h>
#include <acquisition/state/AcquisitionState.h>
#include <storage/OpenedFilesCoordinator.h>

#include <system/ZVSystem.h>
#include <zvpython/Python.h>

#include <pybind11/stl.h>

#include <boost/core/demangle.hpp>

#include <stdexcept>
#include <string>
#include <tuple>
#include <typeinfo>
#include <vector>

namespace zv::testsupport {

namespace {

acquisition::Api& runningApi()
{
    ZVSystem* system = python::getZVSystem();
    if (!system)
        throw std::runtime_error("No system is running");
    return system->acquisitionApi();
}

std::vector<std::string> customActions(const acquisition::CustomizableAcquisitionWrapper& record)
{
    std::vector<std::string> names;
    for (const auto& action : record.actions) {
        const std::string name = boost::core::demangle(typeid(*action).name());
        names.push_back(name.substr(name.rfind(':') + 1));
    }
    return names;
}

} // namespace

void defineAcquisitions(pybind11::module_& module)
{
    acquisition::bindCustomAcquisitionParameters(module);
    module.def("custom_actions", &customActions);
    module.def("focus_map_entries", [](const acquisition::RoughFocuses& focus) {
        std::vector<std::tuple<int, int, double>> entries;
        for (const auto& [well, info] : focus.perWell())
            entries.emplace_back(well.x().value(), well.y().value(), info.z);
        return entries;
    });
    module.def("abort_acquisition", [] {
        acquisition::Api& api = runningApi();
        acquisition::python::onThreadOf(api, [&api] { api.abortAcquisition(); });
    });
    module.def("disable_live_reconstruction", [] {
        acquisition::Api& api = runningApi();
        acquisition::python::onThreadOf(api, [&api] { api.acquiringState()->disableReconstruction(); });
    });
    // On the thread that owns the coordinator, between the handlers of the acquisition's states: a
    // job working on the open file (the offline reconstruction) is cancelled and waited for.
    module.def("close_open_file", [] {
        ZVSystem* system = python::getZVSystem();
        if (!system)
            throw std::runtime_error("No system is running");
        storage::OpenedFilesCoordinator& coordinator = system->openedFilesCoordinator();
        acquisition::python::onThreadOf(coordinator, [&coordinator] { coordinator.close(true); });
    });
}

} // namespace zv::testsupport
