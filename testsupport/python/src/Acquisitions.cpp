#include "Acquisitions.h"

#include "ApiThread.h"
#include "CustomizableAcquisitionWrapper.h"
#include "RoughFocuses.h"

#include <acquisition/Api.h>
#include <acquisition/procedures/AcquisitionAction.h>
#include <acquisition/state/AcquisitionState.h>
#include <storage/OpenedFilesCoordinator.h>
#include <testsupport/DiskFill.h>

#include <logging/Logger.h>
#include <system/ZVSystem.h>
#include <zvpython/Python.h>

#include <pybind11/stl.h>

#include <boost/core/demangle.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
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

/// The file system that holds filler filled to its last byte by the thread that logs the first
/// line holding text to the logger name, at that very point of its run (a disk that is full from
/// a given step on). Removing filler frees the space again.
void fillDiskAt(const std::string& name, const std::string& text, const std::string& filler)
{
    // Every line carries its logger's name in brackets, padded as the logger has it.
    const std::string tag = "[" + logger::getLogger(name)->name() + "]";
    auto done = std::make_shared<std::atomic<bool>>(false);
    logger::registerLoggingHandle(logger::TextCallback([done, tag, text, filler](const std::string& line) {
        if (line.find(tag) != std::string::npos && line.find(text) != std::string::npos && !done->exchange(true))
            test::fillDisk(std::filesystem::path(filler));
    }));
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
    module.def("fill_disk_at", &fillDiskAt, pybind11::arg("logger"), pybind11::arg("text"), pybind11::arg("filler"));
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
