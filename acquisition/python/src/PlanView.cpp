#include "PlanView.h"

#include <definitions/acquisition/SetupMetadata.h>

#include <pybind11/stl.h>

#include <string>

namespace py = pybind11;

namespace zv::acquisition {

namespace {

py::list pairs(const std::vector<std::array<double, 2>>& values)
{
    py::list list;
    for (const auto& [x, y] : values)
        list.append(py::make_tuple(x, y));
    return list;
}

py::list wellNames(const LocationList& locations)
{
    py::list list;
    for (const Location& location : locations)
        list.append(location.well().wellName());
    return list;
}

const char* archiveText(ArchiveKind kind)
{
    return kind == ArchiveKind::Xvol ? "xvol" : "vol";
}

const char* modeText(RunMode mode)
{
    return mode == RunMode::Continuous ? "continuous" : "time-lapse";
}

const char* autofocusText(AutofocusState state)
{
    switch (state) {
    case AutofocusState::SOFTWARE_AUTOFOCUS:
        return "software";
    case AutofocusState::HARDWARE_AUTOFOCUS:
        return "hardware";
    case AutofocusState::NO_AUTOFOCUS:
        break;
    }
    return "none";
}

py::list locationsOf(const AcquisitionPlan& plan)
{
    py::list list;
    for (const PlannedLocation& planned : plan.locations) {
        const Location& location = planned.location;
        py::dict entry;
        entry["well"] = planned.whereTheStageStands ? std::string() : location.well().wellName();
        entry["number"] = location.numberWithinWell().value();
        entry["at_stage"] = planned.whereTheStageStands;
        entry["x"] = location.centerOffset().coord(Axis::X).count();
        entry["y"] = location.centerOffset().coord(Axis::Y).count();
        entry["z"] = location.centerOffset().coord(Axis::Z).count();
        entry["grid"] = planned.grid < 0 ? py::object(py::none()) : py::object(py::int_(planned.grid));
        entry["tiles"] = pairs(planned.tiles);
        list.append(entry);
    }
    return list;
}

py::list gridsOf(const AcquisitionPlan& plan)
{
    py::list list;
    for (const PlannedGrid& grid : plan.grids) {
        py::dict entry;
        entry["area"] = grid.area;
        entry["tiles"] = pairs(grid.tiles);
        entry["wells"] = wellNames(grid.wells);
        list.append(entry);
    }
    return list;
}

} // namespace

void bindAcquisitionPlan(py::module_& module)
{
    // Each property answers a fresh copy: a script's changes stay its own.
    py::class_<AcquisitionPlan>(module, "AcquisitionPlan")
        .def_property_readonly("locations", &locationsOf)
        .def_property_readonly("grids", &gridsOf)
        .def_property_readonly("pattern", [](const AcquisitionPlan& plan) { return wellNames(plan.pattern); })
        .def_property_readonly("archive", [](const AcquisitionPlan& plan) { return archiveText(plan.archive); })
        .def_property_readonly("mode", [](const AcquisitionPlan& plan) { return modeText(plan.mode); })
        .def_property_readonly("autofocus", [](const AcquisitionPlan& plan) { return autofocusText(plan.autofocus); });
    module.def(
        "plan",
        [](const SetupMetadata& setup, bool hardwareAutofocus) {
            return planAcquisition(setup.acquisitionSettings(), {true, hardwareAutofocus});
        },
        py::arg("setup"), py::arg("hardware_autofocus") = false);
}

} // namespace zv::acquisition
