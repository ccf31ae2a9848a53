// DefinitionsPy: the settings records of the instrument for Python code. Its records derive from
// the property classes, so PropertiesPy is imported before anything is registered.

#include "BoundTypes.h"

#include <definitions/MicroscopeDescription.h>
#include <definitions/acquisition/Quality.h>
#include <definitions/sarnik/zv_paths.h>

#include <properties/GroupProperty.h>

#include <pymodule/ImportModules.h>
#include <pymodule/NativeStreams.h>
#include <pymodule/Pybind.h>

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>

namespace py = pybind11;
using namespace zv::python::definitions;

PYBIND11_MODULE(DefinitionsPy, m)
{
    zv::python::redirectNativeStreams(m);
    zv::python::importModules(m, "PropertiesPy");

    // Only a holder: the library keeps a weak reference to a pushed folder, so the override lasts
    // as long as the Python object.
    py::class_<boost::filesystem::path, std::shared_ptr<boost::filesystem::path>>(m, "path").def(py::init<>());

    py::class_<zv::MicroscopeDescription, zv::GroupProperty, std::shared_ptr<zv::MicroscopeDescription>>(
        m, "MicroscopeDescription");

    m.def(
        "make_microscope_description",
        [](const std::string& model, const std::string& serial, const std::string& firmwareVersion,
           int electronicsRevision) {
            return std::make_shared<zv::MicroscopeDescription>(model, serial, firmwareVersion, electronicsRevision);
        },
        py::arg("model"), py::arg("serial"), py::arg("firmwareVersion"), py::arg("elecRev"));
    m.def("setup_standard_folders", &zv::setupStandardFolders);
    m.def("push_public_dir", [](const std::string& folder) {
        auto path = std::make_shared<boost::filesystem::path>(folder);
        zv::tests::pushTestingPublicDirPath(path);
        return path;
    });

    // Every class is registered before its members are defined.
    FluoClasses fluo(m);
    PlaceClasses places(m);
    AcquisitionClasses acquisition(m);
    AlgorithmClasses algorithm(m);
    bindFluo(fluo);
    bindPlaces(places);
    bindAcquisition(acquisition);
    bindAlgorithm(algorithm);
    bindAppConfig(m);

    py::enum_<zv::CalibrationQuality>(m, "CalibrationQuality")
        .value("High", zv::CalibrationQuality::High)
        .value("Poor", zv::CalibrationQuality::Poor)
        .value("Bad", zv::CalibrationQuality::Bad)
        .value("Invalid", zv::CalibrationQuality::Invalid);
    py::enum_<zv::FocusQuality>(m, "FocusQuality")
        .value("Passed", zv::FocusQuality::Passed)
        .value("Failed", zv::FocusQuality::Failed)
        .value("Unknown", zv::FocusQuality::Unknown);
}
