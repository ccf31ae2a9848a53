// AcquisitionPy: acquisitions and single instrument operations of the running system, for
// Python scripts. Loading redirects the native streams, registers the acquisition's Qt
// meta-types, imports the sibling modules its classes name, then registers WhiteLight, FluoSetup,
// FluoShot, FocusMap, Acquisition and a set-up's AcquisitionPlan (plan(setup)). Frames convert
// only once the script has imported FrameStorePy.
//
// The interpreter lock: every method runs on the Python thread with the lock held, and releases
// it while the acquisition interface's thread runs a call or a future waits (see ApiThread.h).

#include "AcquisitionWrapper.h"
#include "LightWrappers.h"
#include "PlanView.h"
#include "RoughFocuses.h"

#include <acquisition/AcquisitionMetaTypes.h>

#include <definitions/acquisition/GridScan.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/WellPlate.h>
#include <properties/Quantity.h>

#include <pymodule/ImportModules.h>
#include <pymodule/NativeStreams.h>
#include <pymodule/Pybind.h>

#include <pybind11/stl.h>

namespace py = pybind11;

PYBIND11_MODULE(AcquisitionPy, m)
{
    using namespace zv::acquisition;
    zv::python::redirectNativeStreams(m);
    zv::registerAcquisitionMetaTypes();
    zv::python::importModules(m, "ZvToolsPy,DefinitionsPy,DevicesPy");

    py::class_<WhiteLightWrapper, std::unique_ptr<WhiteLightWrapper>>(m, "WhiteLight")
        .def_property("active", &WhiteLightWrapper::active, &WhiteLightWrapper::setActive)
        .def_property_readonly("has_image", &WhiteLightWrapper::hasImage)
        .def_property_readonly("image", &WhiteLightWrapper::image)
        .def("connect_newImage", &WhiteLightWrapper::connectNewImage);
    py::class_<FluoSetupWrapper, std::unique_ptr<FluoSetupWrapper>>(m, "FluoSetup")
        .def("start", &FluoSetupWrapper::start)
        .def("stop", &FluoSetupWrapper::stop)
        .def("connect_newImage", &FluoSetupWrapper::connectNewImage);
    py::class_<FluoShotWrapper, std::unique_ptr<FluoShotWrapper>>(m, "FluoShot")
        .def_property_readonly("has_image", &FluoShotWrapper::hasImage)
        .def_property_readonly("image", &FluoShotWrapper::image)
        .def_property_readonly("params", &FluoShotWrapper::params, py::return_value_policy::reference_internal)
        .def("connect_newImage", &FluoShotWrapper::connectNewImage);

    py::class_<RoughFocuses>(m, "FocusMap")
        .def(py::init<>())
        .def("set_focus", py::overload_cast<const zv::Location&, const zv::Distance&>(&RoughFocuses::setFocus))
        .def("set_focus", py::overload_cast<const zv::Location&, const zv::Distance&, const std::pair<double, double>&>(
                              &RoughFocuses::setFocus))
        .def("remove_focus", &RoughFocuses::removeFocus);

    py::class_<AcquisitionWrapper, std::unique_ptr<AcquisitionWrapper>>(m, "Acquisition")
        .def(py::init<>())
        .def("start_ri_fluo_discrete", &AcquisitionWrapper::startRiFluoDiscrete)
        .def("can_start_offline_reconstruction", &AcquisitionWrapper::canStartOfflineReconstruction)
        .def("wellplate", &AcquisitionWrapper::wellplate, py::return_value_policy::reference_internal)
        .def("generate_gridscan", &AcquisitionWrapper::generateGridscan)
        .def("laser_shots_number", &AcquisitionWrapper::laserShotsNumber)
        .def("sensitivity_calibration_steps_number", &AcquisitionWrapper::sensitivityCalibrationStepsNumber)
        .def("white_light", &AcquisitionWrapper::whiteLight)
        .def("take_fluo_shot", &AcquisitionWrapper::takeFluoShot)
        .def("take_af_shot", &AcquisitionWrapper::takeAfShot)
        .def("laser_spot", &AcquisitionWrapper::laserSpot)
        .def("calibrate_sensitivity", &AcquisitionWrapper::calibrateSensitivity)
        .def("start_offline_reconstruction", &AcquisitionWrapper::startOfflineReconstruction);

    bindAcquisitionPlan(m);
}
