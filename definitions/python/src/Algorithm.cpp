// The settings of the refractive-index reconstruction: the optical set-up, the reconstruction,
// regularization, projection and hardware autofocus settings, and their bundle.

#include "BoundTypes.h"

#include <definitions/algorithm/AlgorithmSettingsProviders.h>

#include <pybind11/stl.h>

#include <array>
#include <string>
#include <type_traits>

namespace zv::python::definitions {

namespace {

/// A read-only property that hands out a copy of a child, so that a change made to it stays out
/// of the record.
template <typename Class, typename Accessor>
void defineCopyGetter(Class& cls, const char* name, Accessor accessor)
{
    using Record = typename Class::type;
    // Read access gives a property object, not a bare number: data.magnification is a new property
    // that holds the record's value at that moment. With no setter, assigning to the attribute
    // raises AttributeError.
    cls.def_property_readonly(name, [accessor](Record& self) {
        // The reference makes child an alias of the record's own property, so the single copy is
        // made by make_shared on the next line. decltype(child) is then a reference type, and the
        // reference has to be stripped before it can name the type of the new object.
        auto& child = accessor(self);
        return std::make_shared<std::remove_reference_t<decltype(child)>>(child);
    });
}

/// The record's own child of that name, so that a change made to it is a change of the record.
template <typename Class>
void defineGetVal(Class& cls)
{
    // The lambda is written against GroupProperty, the registered base, so one body serves each
    // class it is added to. It is the counterpart of defineCopyGetter: a value changed through
    // get_val stays changed in the record, while one changed through a copy getter does not.
    cls.def("get_val", [](GroupProperty& self, const std::string& name) { return self.at(name); });
}

// The three small records are given constructors first because the constructor of
// ReconstructionData takes them as arguments; a script builds them in the same order.
void bindReconstructionData(AlgorithmClasses& classes)
{
    using Data = ReconstructionData;
    // No constructor in this function names its arguments, so scripts pass them by position and
    // the order in the lambda is part of the Python interface.
    classes.holoDimensions.def(py::init([](int x, int y) { return std::make_shared<Data::HoloDimensions>(x, y); }));
    classes.fourierFilter.def(py::init(
        [](double x, double y, double radius) { return std::make_shared<Data::FourierFilter>(x, y, radius); }));
    classes.cameraPixelSize.def(py::init([](const Distance& width, const Distance& height) {
        return std::make_shared<Data::CameraPixelSize>(width, height);
    }));

    auto& cls = classes.reconstructionData;
    // All nine arguments are positional. Swapping neighbours of different types, such as the
    // medium's name and the magnification, raises TypeError, but two numbers in the wrong order
    // are not noticed by the binding.
    cls.def(
        py::init([](const Data::HoloDimensions& dimensions, const Data::FourierFilter& filter, double filterApodization,
                    RIType mediumRi, const std::string& mediumName, double magnification, const Distance& wavelength,
                    const Data::CameraPixelSize& pixelSize, const BandPass1024& bandpass) {
            return std::make_shared<Data>(dimensions, filter, filterApodization, mediumRi, mediumName, magnification,
                                          wavelength, pixelSize, bandpass);
        }));
    defineGetVal(cls);
    // The trailing auto& is required. Without it the lambda would return by value, and the auto&
    // child in defineCopyGetter could not bind to that temporary, so the code would not compile.
    defineCopyGetter(
        cls, "hologram_dimensions", [](Data & d) -> auto& { return d.hologramDimensions(); });
    defineCopyGetter(
        cls, "fourier_filter", [](Data & d) -> auto& { return d.fourierFilter(); });
    defineCopyGetter(
        cls, "fourier_filter_apod", [](Data & d) -> auto& { return d.fourierFilterApod(); });
    // Reading and writing are not symmetrical. The getter returns a copy of the property, while
    // the setter takes a plain number and writes it into the record: data.mounting_medium_ri =
    // 1.36 changes the record, but changing the object that the getter returned does not.
    cls.def_property(
        "mounting_medium_ri",
        [](Data& self) { return std::make_shared<NumericProperty<RIType>>(self.mountingMediumRI()); },
        [](Data& self, double value) { self.mountingMediumRI().setValue(RIType(value)); });
    // The same pattern with text. Each setter writes its own property, so a script that switches
    // the medium assigns both the name and the refractive index.
    cls.def_property(
        "mounting_medium_name",
        [](Data& self) { return std::make_shared<SimpleProperty<std::string>>(self.mountingMediumName()); },
        [](Data& self, const std::string& value) { self.mountingMediumName().setValue(value); });
    defineCopyGetter(
        cls, "magnification", [](Data & d) -> auto& { return d.magnification(); });
    defineCopyGetter(
        cls, "wavelength", [](Data & d) -> auto& { return d.wavelength(); });
    defineCopyGetter(
        cls, "camera_pixel_size", [](Data & d) -> auto& { return d.cameraPixelSize(); });
    defineCopyGetter(
        cls, "bandpass", [](Data & d) -> auto& { return d.bandpass(); });
}

// Unlike ReconstructionData, this class gets neither get_val nor a setter here; the properties
// below hand out copies. A script that wants other values passes them to the constructor.
void bindReconstructionSettings(AlgorithmClasses& classes)
{
    using Settings = ReconstructionSettings;
    // The reconstruction section of AppConfig fills x, y and z with targetM, targetN and targetL,
    // in that order.
    classes.targetDimensions.def(
        py::init([](int x, int y, int z) { return std::make_shared<Settings::TargetDimensions>(x, y, z); }));

    auto& cls = classes.reconstructionSettings;
    // The first ten of these eleven parameters have the order of the tuple from get_values of the
    // reconstruction section in AppConfig.cpp. A script can unpack that tuple and add the Rytov
    // dimensions as the last argument, so a parameter moved here must move there as well.
    cls.def(py::init([](double apodization, int maxWrappedPixels, const Settings::TargetDimensions& targetDims,
                        const Distance& voxelDepth, int minUnwrappedHologramsInSet, double lowFqThreshold,
                        double outlierMadMultiplicator, double fqMinDeviation, double resMinDeviation,
                        double discMinDeviation, const Dim2DProperty& rytovDimensions) {
        return std::make_shared<Settings>(apodization, maxWrappedPixels, targetDims, voxelDepth,
                                          minUnwrappedHologramsInSet, lowFqThreshold, outlierMadMultiplicator,
                                          fqMinDeviation, resMinDeviation, discMinDeviation, rytovDimensions);
    }));
    defineCopyGetter(
        cls, "apodization", [](Settings & s) -> auto& { return s.apodization(); });
    defineCopyGetter(
        cls, "max_wrapped_pixels", [](Settings & s) -> auto& { return s.maxWrappedPixels(); });
    defineCopyGetter(
        cls, "target_dims", [](Settings & s) -> auto& { return s.targetDims(); });
    defineCopyGetter(
        cls, "voxel_depth", [](Settings & s) -> auto& { return s.voxelDepth(); });
    defineCopyGetter(
        cls, "min_unwrapped_holograms_in_set", [](Settings & s) -> auto& { return s.minUnwrappedHologramsInSet(); });
    defineCopyGetter(
        cls, "low_fq_threshold", [](Settings & s) -> auto& { return s.lowFringeQualityThreshold(); });
    defineCopyGetter(
        cls, "outlier_mad_multiplicator", [](Settings & s) -> auto& { return s.outlierMADMultiplicator(); });
    defineCopyGetter(
        cls, "fq_min_deviation", [](Settings & s) -> auto& { return s.fqMinimumDeviation(); });
    defineCopyGetter(
        cls, "res_min_deviation", [](Settings & s) -> auto& { return s.resMinimumDeviation(); });
    defineCopyGetter(
        cls, "disc_min_deviation", [](Settings & s) -> auto& { return s.discMinimumDeviation(); });
    defineCopyGetter(
        cls, "rytov_dimensions", [](Settings & s) -> auto& { return s.rytovDimensions(); });
}

// The bundle's members are read-only attributes, which stops a script from replacing a whole
// record but not from changing one: settings.reconstructionData.mounting_medium_ri = 1.36 alters
// the bundle itself. from_files takes no argument and makes a new bundle on each call, so changes
// to one do not show in the next.
void bindBundle(AlgorithmClasses& classes)
{
    // These eleven parameters match the tuple from get_values of the regularization section one
    // for one, so RegularizationSettings(*config.regularization.get_values()) lines up. The order
    // has to be kept the same in both places.
    classes.regularizationSettings.def(
        py::init([](bool enabled, RIType riBackground, double riDiffConvergenceThreshold,
                    int unconvergedPixelsCountConvergenceThreshold, int maximumIterations, double fourierWindowRadius,
                    int fourierWindowBottom, int fourierWindowTop, double fourierWindowRadialApod,
                    double fourierWindowAxialApod, bool nonPositivity) {
            return std::make_shared<RegularizationSettings>(
                enabled, riBackground, riDiffConvergenceThreshold, unconvergedPixelsCountConvergenceThreshold,
                maximumIterations, fourierWindowRadius, fourierWindowBottom, fourierWindowTop, fourierWindowRadialApod,
                fourierWindowAxialApod, nonPositivity);
        }));

    // The members are the bundle's own records; each keeps the bundle alive while Python holds it.
    classes.algorithmSettings
        .def(py::init<const ReconstructionData&, const ReconstructionSettings&, const RegularizationSettings&,
                      const MipSettings&>(),
             py::arg("reconstruction_data"), py::arg("reconstruction_settings"), py::arg("regularization_settings"),
             py::arg("mip_settings"))
        .def_static("from_files",
                    [] { return std::make_unique<AlgorithmSettings>(AlgorithmSettingsFromFiles().settings()); })
        .def_readonly("reconstructionData", &AlgorithmSettings::reconstructionData)
        .def_readonly("reconstructionSettings", &AlgorithmSettings::reconstructionSettings)
        .def_readonly("regularizationSettings", &AlgorithmSettings::regularizationSettings)
        .def_readonly("mipSettings", &AlgorithmSettings::mipSettings);

    // The order, lower bound first, is that of the tuple from the mip section of the
    // configuration.
    classes.mipSettings.def(
        py::init([](int lowerBound, int upperBound) { return std::make_shared<MipSettings>(lowerBound, upperBound); }));
    // No named attributes are defined for the two bounds here; a script reaches them by name
    // through get_val.
    defineGetVal(classes.mipSettings);

    // The displacement comes as a Distance, the only length type scripts have.
    classes.autofocusSettings.def(py::init([](int nbShots, int maxIterations, const Distance& minStageDisplacement,
                                              double sensitivity, const std::array<double, 2>& sensitivityAxis) {
        // The displacement is converted to micrometres at this point. The sensitivity axis must be
        // a sequence of exactly two numbers: with one or three, the conversion to std::array fails
        // and the script gets a TypeError.
        return std::make_shared<HardwareAutofocusSettings>(
            nbShots, maxIterations, DistanceMicrometres(minStageDisplacement), sensitivity, sensitivityAxis);
    }));
    defineGetVal(classes.autofocusSettings);
}

} // namespace

// The nested C++ types become classes of the module itself, so scripts write HoloDimensions and
// not ReconstructionData.HoloDimensions. Their bases differ (Dim2DProperty, Size2DProperty,
// Dim3DProperty, GroupProperty), and each of these must be registered before this constructor
// runs. The order of registration is that of the declarations in BoundTypes.h.
AlgorithmClasses::AlgorithmClasses(py::module_& m)
    : reconstructionData(m, "ReconstructionData"), holoDimensions(m, "HoloDimensions"),
      fourierFilter(m, "FourierFilter"), cameraPixelSize(m, "CameraPixelSize"),
      reconstructionSettings(m, "ReconstructionSettings"), targetDimensions(m, "TargetDimensions"),
      regularizationSettings(m, "RegularizationSettings"), algorithmSettings(m, "AlgorithmSettings"),
      mipSettings(m, "MipSettings"), autofocusSettings(m, "HardwareAutofocusSettings")
{
}

void bindAlgorithm(AlgorithmClasses& classes)
{
    // The three calls only add members to classes that exist already, so they do not depend on
    // each other's order.
    bindReconstructionData(classes);
    bindReconstructionSettings(classes);
    bindBundle(classes);
}

} // namespace zv::python::definitions
