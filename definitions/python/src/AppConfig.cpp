// The application configuration and its sections. A section is the configuration's own object,
// so a change made through it stays in that configuration, in memory only.

#include "BoundTypes.h"

#include <definitions/sarnik/appsettings.h>
#include <definitions/sarnik/zv_paths.h>

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>

namespace zv::python::definitions {

namespace {

using appConfig::AppConfig;
using appConfig::CroppingConfig;
using appConfig::GridscanConfig;
using appConfig::MipConfig;
using appConfig::ReconstructionConfig;
using appConfig::RegularizationConfig;

/// The parameters of the reconstruction settings that the configuration holds, in their order;
/// a set of holograms is always complete with one unwrapped hologram.
py::tuple reconstructionValues(const ReconstructionConfig& c)
{
    // Ten values, one fewer than the constructor of ReconstructionSettings takes: the caller adds
    // the Rytov dimensions. The raw deltaZ is wrapped in a Distance and the three target sizes in
    // one TargetDimensions, as that constructor expects. sincFilterRadius has no place in the
    // tuple, so changing it does not alter the result.
    return py::make_tuple(c.apodization, c.maxWrappedPixels,
                          std::make_shared<ReconstructionSettings::TargetDimensions>(c.targetM, c.targetN, c.targetL),
                          Distance(c.deltaZ), 1, c.lowFringeQualityThreshold, c.outlierMADMultiplicator,
                          c.fqMinimumDeviation, c.resMinimumDeviation, c.discMinimumDeviation);
}

/// The parameters of the regularization settings, with the background index of water.
py::tuple regularizationValues(const RegularizationConfig& c)
{
    // The section exposes no background index, hence the constant in second place. For another
    // medium, a script replaces that item of the tuple before it builds the settings.
    return py::make_tuple(c.enableOn, RIType(1.33), c.riDiffConvergenceThreshold,
                          c.unconvergedPixelsCountConvergenceThreshold, c.maximumIterations, c.fourierWindowRadius,
                          c.fourierWindowBottom, c.fourierWindowTop, c.fourierWindowRadialApod,
                          c.fourierWindowAxialApod, c.nonPositivityOn);
}

// The temporary py::class_ objects may end with their statements, because the module keeps the
// Python classes. Each get_values reads the fields at the time of the call: a tuple taken before a
// change keeps the old values.
void bindSections(py::module_& m)
{
    // The attributes are plain fields with their C++ spelling. pybind11 checks that an assigned
    // value converts to the field's type, but no range is checked here.
    UniqueClass<ReconstructionConfig>(m, "ReconstructionConfig")
        .def("get_values", &reconstructionValues)
        .def_readwrite("sincFilterRadius", &ReconstructionConfig::sincFilterRadius)
        .def_readwrite("targetL", &ReconstructionConfig::targetL)
        .def_readwrite("targetM", &ReconstructionConfig::targetM)
        .def_readwrite("targetN", &ReconstructionConfig::targetN)
        .def_readwrite("deltaZ", &ReconstructionConfig::deltaZ)
        .def_readwrite("apodization", &ReconstructionConfig::apodization)
        .def_readwrite("maxWrappedPixels", &ReconstructionConfig::maxWrappedPixels)
        .def_readwrite("lowFringeQualityThreshold", &ReconstructionConfig::lowFringeQualityThreshold)
        .def_readwrite("outlierMADMultiplicator", &ReconstructionConfig::outlierMADMultiplicator)
        .def_readwrite("fqMinimumDeviation", &ReconstructionConfig::fqMinimumDeviation)
        .def_readwrite("resMinimumDeviation", &ReconstructionConfig::resMinimumDeviation)
        .def_readwrite("discMinimumDeviation", &ReconstructionConfig::discMinimumDeviation);
    UniqueClass<RegularizationConfig>(m, "RegularizationConfig")
        .def("get_values", &regularizationValues)
        .def_readwrite("enableOn", &RegularizationConfig::enableOn)
        .def_readwrite("riDiffConvergenceThreshold", &RegularizationConfig::riDiffConvergenceThreshold)
        .def_readwrite("unconvergedPixelsCountConvergenceThreshold",
                       &RegularizationConfig::unconvergedPixelsCountConvergenceThreshold)
        .def_readwrite("maximumIterations", &RegularizationConfig::maximumIterations)
        .def_readwrite("fourierWindowRadius", &RegularizationConfig::fourierWindowRadius)
        .def_readwrite("fourierWindowBottom", &RegularizationConfig::fourierWindowBottom)
        .def_readwrite("fourierWindowTop", &RegularizationConfig::fourierWindowTop)
        .def_readwrite("fourierWindowRadialApod", &RegularizationConfig::fourierWindowRadialApod)
        .def_readwrite("fourierWindowAxialApod", &RegularizationConfig::fourierWindowAxialApod)
        .def_readwrite("nonPositivityOn", &RegularizationConfig::nonPositivityOn);
    // The tuple has the order of the MipSettings constructor, so
    // MipSettings(*config.mip.get_values()) works directly.
    UniqueClass<MipConfig>(m, "MipConfig")
        .def("get_values", [](const MipConfig& c) { return py::make_tuple(c.lowerBound, c.upperBound); })
        .def_readwrite("lowerBound", &MipConfig::lowerBound)
        .def_readwrite("upperBound", &MipConfig::upperBound);
    // A single value still comes as a tuple, (enabled,), so that callers can unpack any section in
    // the same way.
    UniqueClass<CroppingConfig>(m, "CroppingConfig")
        .def("get_values", [](const CroppingConfig& c) { return py::make_tuple(c.enabled); })
        .def_readwrite("enabled", &CroppingConfig::enabled);
    UniqueClass<GridscanConfig>(m, "GridscanConfig")
        .def("get_values", [](const GridscanConfig& c) { return py::make_tuple(c.overlap); })
        .def_readwrite("overlap", &GridscanConfig::overlap);
}

// The member pointer gives both the type of the section and its place in AppConfig, so a new
// section needs its class in bindSections and one more call of this function.
template <typename Section>
void defineSection(UniqueClass<AppConfig>& cls, const char* name, Section AppConfig::*member)
{
    // The explicit Section& matters: without it the lambda would return a copy, and
    // config.mip.lowerBound = 10 would be lost. reference_internal keeps the configuration alive
    // while a script holds a section, so section = AppConfig(file).mip stays valid. The section as
    // a whole cannot be assigned.
    cls.def_property_readonly(
        name, [member](AppConfig& self) -> Section& { return self.*member; },
        py::return_value_policy::reference_internal);
}

} // namespace

void bindAppConfig(py::module_& m)
{
    // AppConfig is registered first, then the section classes, and the members come last. pybind11
    // writes a signature when the member is defined, so the sections must be known by then to
    // appear under their Python names.
    UniqueClass<AppConfig> cls(m, "AppConfig");
    bindSections(m);
    // With a file name the configuration is built from that path, and without one from
    // getAppConfigPath(). Each call makes a separate object, so two configurations of the same
    // file do not see each other's changes.
    cls.def(
           py::init([](const std::string& file) { return std::make_unique<AppConfig>(boost::filesystem::path(file)); }))
        .def(py::init([] { return std::make_unique<AppConfig>(getAppConfigPath()); }));
    // The attribute names given here are the ones scripts use, as in
    // config.reconstruction.get_values().
    defineSection(cls, "reconstruction", &AppConfig::reconstruction);
    defineSection(cls, "regularization", &AppConfig::regularization);
    defineSection(cls, "mip", &AppConfig::mip);
    defineSection(cls, "cropping", &AppConfig::cropping);
    defineSection(cls, "gridscan", &AppConfig::gridscan);
}

} // namespace zv::python::definitions
