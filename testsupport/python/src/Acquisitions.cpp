#include "Acquisitions.h"

#include "ApiThread.h"
#include "CustomizableAcquisitionWrapper.h"
#include "RoughFocuses.h"

#include <acquisition/Api.h>
#include <acquisition/procedures/AcquisitionAction.h>
#include <acquisition/state/AcquisitionState.h>
#include <storage/OpenedFilesCoordinator.h>
#include <testsupport/DiskFill.h>

#include <foundation/ThreadUtils.h>
#include <logging/Logger.h>
#include <system/ZVSystem.h>
#include <zvpython/Python.h>

#include <pybind11/stl.h>

#include <QPointer>

#include <boost/core/demangle.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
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

/// A logging handle that calls act once, at the nth line (from 1) holding text that is logged to
/// the logger name, on the thread that logs it.
void actAtLine(const std::string& name, const std::string& text, int nth, std::function<void()> act)
{
    if (nth < 1)
        throw std::invalid_argument("The line to act at is counted from 1");
    // Every line carries its logger's name in brackets, padded as the logger has it.
    const std::string tag = "[" + logger::getLogger(name)->name() + "]";
    auto seen = std::make_shared<std::atomic<int>>(0);
    logger::registerLoggingHandle(
        logger::TextCallback([seen, tag, text, nth, act = std::move(act)](const std::string& line) {
            if (line.find(tag) != std::string::npos && line.find(text) != std::string::npos && ++*seen == nth)
                act();
        }));
}

/// The file system that holds filler filled to its last byte by the thread that logs the nth line
/// holding text to the logger name, at that very point of its run (a disk that is full from a
/// given step on). Removing filler frees the space again.
void fillDiskAt(const std::string& name, const std::string& text, const std::string& filler, int nth)
{
    actAtLine(name, text, nth, [filler] { test::fillDisk(std::filesystem::path(filler)); });
}

/// The running acquisition aborted as the nth line holding text is logged to the logger name: the
/// abort is posted to the interface's thread at that very point of the logging thread's run (a user
/// who aborts at a given step), never waited for, so that a line the interface's thread logs itself
/// takes it too.
void abortAcquisitionAt(const std::string& name, const std::string& text, int nth)
{
    // A line that comes once the system has stopped finds no interface to abort.
    const QPointer<acquisition::Api> api(&runningApi());
    actAtLine(name, text, nth, [api] {
        if (api)
            zv::postTo(api.data(), [api] {
                if (api)
                    api->abortAcquisition();
            });
    });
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
    module.def("abort_acquisition_at", &abortAcquisitionAt, pybind11::arg("logger"), pybind11::arg("text"),
               pybind11::arg("nth") = 1);
    module.def("fill_disk_at", &fillDiskAt, pybind11::arg("logger"), pybind11::arg("text"), pybind11::arg("filler"),
               pybind11::arg("nth") = 1);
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
