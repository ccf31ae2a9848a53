// Fluorescence channels and their parameters, acquisition settings, set-up metadata, grid scans,
// parametrized areas, the band-pass record and the registry of mounting media.

#include "BoundTypes.h"

#include <definitions/acquisition/MountingMediumEnumerator.h>

#include <pybind11/stl.h>

#include <QString>

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace zv::python::definitions {

namespace {

using Seconds = FluoParameters::Seconds;

// The three constructors of FluoParameters end here, so the change from the Distance that scripts
// pass to the DistanceMicrometres of the record is made in one place.
std::shared_ptr<FluoParameters> makeFluoParameters(FluoChannel channel, int fireEach, Seconds exposure, int gain,
                                                   int intensity, const Distance& focusDz,
                                                   const std::string& displayName)
{
    return std::make_shared<FluoParameters>(channel, fireEach, exposure, gain, intensity, DistanceMicrometres(focusDz),
                                            displayName);
}

// The optional arguments are spelled out as three overloads with five, six and seven parameters.
// pybind11 picks by the number of arguments, so display_name can be given only together with
// focus_dz.
void bindFluoParameters(RecordClass<FluoParameters, GroupProperty>& cls)
{
    cls.def(py::init([](FluoChannel channel, int fireEach, Seconds exposure, int gain, int intensity) {
                // A call that stops at intensity gets a focus shift of Distance(0.0) and an empty
                // display name.
                return makeFluoParameters(channel, fireEach, exposure, gain, intensity, Distance(0.0), std::string());
            }),
            py::arg("channel"), py::arg("fire_each"), py::arg("exposure"), py::arg("gain"), py::arg("intensity"))
        .def(py::init([](FluoChannel channel, int fireEach, Seconds exposure, int gain, int intensity,
                         const Distance& focusDz) {
                 // Only the display name is filled in here; the caller's focus shift is passed on.
                 return makeFluoParameters(channel, fireEach, exposure, gain, intensity, focusDz, std::string());
             }),
             py::arg("channel"), py::arg("fire_each"), py::arg("exposure"), py::arg("gain"), py::arg("intensity"),
             py::arg("focus_dz"))
        .def(py::init(&makeFluoParameters), py::arg("channel"), py::arg("fire_each"), py::arg("exposure"),
             py::arg("gain"), py::arg("intensity"), py::arg("focus_dz"), py::arg("display_name"))
        .def_property_readonly("fluo_channel", &FluoParameters::fluoChannel);
}

// A list can be built from nothing, from one record or from a Python sequence of records. Both
// lookups return a new record, so a change made to list[0] or list[FluoChannel.GFP] does not reach
// the list. To alter a list from here, a script builds a new one from changed records.
void bindFluoParametersList(RecordClass<FluoParametersList, GroupProperty>& cls)
{
    cls.def(py::init([] { return std::make_shared<FluoParametersList>(); }))
        .def(
            py::init([](const FluoParameters& parameters) { return std::make_shared<FluoParametersList>(parameters); }))
        .def(py::init([](const std::vector<FluoParameters>& parameters) {
            // pybind11 has already turned the Python sequence into a vector of its own at this
            // point, so appending to that Python list later has no effect on the records passed
            // here. An empty sequence is accepted by this overload as well.
            return std::make_shared<FluoParametersList>(parameters);
        }))
        .def("__getitem__",
             [](const FluoParametersList& self, FluoChannel channel) {
                 // The search runs from the front and stops at the first match. If a list held two
                 // GFP entries, the channel lookup would return the first, and the second could be
                 // reached by index only.
                 for (const auto& parameters : self) {
                     if (parameters.fluoChannel() == channel)
                         return std::make_shared<FluoParameters>(parameters);
                 }
                 // An absent channel raises IndexError in Python, not the KeyError of a dict, so
                 // callers that probe for a channel must catch that type.
                 throw py::index_error("Channel not found.");
             })
        // The library's out-of-range text also ends a for loop over the list.
        .def("__getitem__", [](const FluoParametersList& self, std::size_t index) {
            // A plain int lands here because pybind11 does not take an int for an enum_, so
            // list[1] is a position and never a channel. The index is unsigned: list[-1] matches
            // neither overload and raises TypeError instead of counting from the end.
            return std::make_shared<FluoParameters>(self[index]);
        });
}

// The two constructors differ in what they describe. The first, with eleven arguments, takes
// locations, a plate, the autofocus flag and the areas; the second, with nine, takes one
// fluorescence list and one ri_fire_each directly. The differing counts keep positional calls
// apart, so a new overload should not reuse either count without distinct types.
void bindSettings(RecordClass<AcquisitionSettings, GroupProperty>& cls)
{
    cls.def(py::init([](Seconds measurementPeriod, int measurementNumber, int lastKnownCycle,
                        const std::string& mountingMediumName, RIType mountingMediumRi, bool forceCalibration,
                        const std::string& savePath, const LocationList& locations, const WellPlate& wellplate,
                        bool doAutofocus, const acquisition::ParametrizedAreaList& areas) {
                // The check comes before the record is made, so if it throws, the script gets the
                // exception and no AcquisitionSettings exists. It sees the period, the number of
                // measurements and the refractive index; the other arguments go to the constructor
                // without passing through it.
                AcquisitionSettings::checkNewValues(measurementPeriod, measurementNumber, mountingMediumRi);
                // The save path arrives as a Python str and becomes a boost path here, because the
                // path class of this module offers scripts nothing but an empty constructor.
                return std::make_shared<AcquisitionSettings>(
                    measurementPeriod, measurementNumber, lastKnownCycle, mountingMediumName, mountingMediumRi,
                    forceCalibration, boost::filesystem::path(savePath), locations, wellplate, doAutofocus, areas);
            }),
            py::arg("measurement_period"), py::arg("measurement_number"), py::arg("last_known_cycle"),
            py::arg("mounting_medium_name"), py::arg("mounting_medium_ri"), py::arg("force_calibration"),
            py::arg("save_path"), py::arg("locations"), py::arg("wellplate"), py::arg("do_autofocus"), py::arg("areas"))
        .def(py::init([](Seconds measurementPeriod, int measurementNumber, int lastKnownCycle, int riFireEach,
                         const std::string& mountingMediumName, RIType mountingMediumRi, bool forceCalibration,
                         const FluoParametersList& fluoParams, const std::string& savePath) {
                 // This overload repeats the check itself, since the two constructors share no
                 // helper; a further overload has to call it too.
                 AcquisitionSettings::checkNewValues(measurementPeriod, measurementNumber, mountingMediumRi);
                 return std::make_shared<AcquisitionSettings>(
                     measurementPeriod, measurementNumber, lastKnownCycle, riFireEach, mountingMediumName,
                     mountingMediumRi, forceCalibration, fluoParams, boost::filesystem::path(savePath));
             }),
             py::arg("measurement_period"), py::arg("measurement_number"), py::arg("last_known_cycle"),
             py::arg("ri_fire_each"), py::arg("mounting_medium_name"), py::arg("mounting_medium_ri"),
             py::arg("force_calibration"), py::arg("fluo_params"), py::arg("save_path"));
}

// The settings record is an argument of its own, so a script first builds an AcquisitionSettings
// and then wraps it in the metadata.
void bindSetupMetadata(RecordClass<SetupMetadata, GroupProperty>& cls)
{
    cls.def(py::init([](const AcquisitionSettings& settings, double wellVolume, double gridscanOverlap,
                        const std::string& userNotes, const NumericProperty<SetupMetadata::DateTime>& creationDate,
                        bool autoExtractEnabled) {
                // Two arguments change form on the way: the creation date comes as a property
                // object and is unwrapped to its value, and the bool is wrapped into
                // AutoExtractOptions. The closing text is fixed, so scripts cannot choose it.
                return std::make_shared<SetupMetadata>(
                    settings, wellVolume, gridscanOverlap, userNotes, creationDate.value(),
                    SetupMetadata::AutoExtractOptions(autoExtractEnabled), "SetupMetadata");
            }),
            py::arg("settings"), py::arg("well_volume"), py::arg("gridscan_overlap"), py::arg("user_notes"),
            py::arg("creation_date"), py::arg("auto_extract_enabled"));
}

// This takes the whole set of classes, unlike its neighbours, because it fills four of them: the
// grid scan, the area, the band-pass record and the list of areas.
void bindAreas(AcquisitionClasses& classes)
{
    using acquisition::GridScan;
    using acquisition::ParametrizedArea;
    using acquisition::ParametrizedAreaList;
    // GridScan() uses the library's default constructor, while GridScan([]) goes through the
    // vector overload with no offsets.
    classes.gridScan.def(py::init([] { return std::make_shared<GridScan>(); }))
        .def(py::init([](const std::vector<Size2DProperty>& offsets) { return std::make_shared<GridScan>(offsets); }),
             py::arg("gridscan_offsets"));
    classes.area.def(py::init([](const std::string& areaName, const GridScan& gridscan, int riFireEach,
                                 const FluoParametersList& fluoConfiguration, const WellAddress& cornerMin,
                                 const WellAddress& cornerMax) {
                         // An area built from Python starts with default-constructed user
                         // annotations, as the constructor has no argument for them.
                         return std::make_shared<ParametrizedArea>(areaName, gridscan, riFireEach, fluoConfiguration,
                                                                   cornerMin, cornerMax,
                                                                   ParametrizedArea::UserAnnotations());
                     }),
                     py::arg("area_name"), py::arg("gridscan"), py::arg("ri_fire_each"), py::arg("fluo_configuration"),
                     py::arg("corner_min"), py::arg("corner_max"));
    // The text "BandPass" is fixed here, so a script passes the two coordinates and the radius
    // alone.
    classes.bandPass.def(py::init([](double coordI, double coordJ, double radius) {
                             return std::make_shared<BandPass1024>(coordI, coordJ, radius, "BandPass");
                         }),
                         py::arg("coord_i"), py::arg("coord_j"), py::arg("radius"));
    // The vector overload names no py::arg, so the areas must be passed by position; a keyword
    // call fails.
    classes.areaList.def(py::init([] { return std::make_shared<ParametrizedAreaList>(); }))
        .def(py::init(
            [](const std::vector<ParametrizedArea>& areas) { return std::make_shared<ParametrizedAreaList>(areas); }));
}

// The self argument of each lambda is unnamed because it is not used. Two catalogue objects
// therefore show the same media: an entry set through one is seen through the other and outlives
// both. No iterator is defined, so scripts walk the registry through keys().
void bindMountingMedia(UniqueClass<MountingMediumCatalogue>& cls)
{
    cls.def(py::init<>())
        .def("__getitem__",
             [](const MountingMediumCatalogue&, const std::string& name) {
                 // An unknown name gives 0.0 rather than a KeyError, so a script tells a missing
                 // medium by that value or by looking in keys().
                 return registeredMountingMediums().value(QString::fromStdString(name), 0.0);
             })
        .def("__setitem__",
             [](MountingMediumCatalogue&, const std::string& name, double refractiveIndex) {
                 registerMountingMedium(QString::fromStdString(name), refractiveIndex);
             })
        .def("__delitem__", [](MountingMediumCatalogue&,
                               const std::string& name) { unregisterMountingMedium(QString::fromStdString(name)); })
        .def("__len__", [](const MountingMediumCatalogue&) { return registeredMountingMediums().size(); })
        .def("keys", [](const MountingMediumCatalogue&) {
            // The names are copied into std::string, which pybind11/stl.h can hand over as a
            // Python list of str. That list is a snapshot, so a script may delete media while it
            // loops over it.
            std::vector<std::string> names;
            // keys() returns a list by value, and the range-for keeps that list alive for the
            // whole loop.
            for (const QString& name : registeredMountingMediums().keys())
                names.push_back(name.toStdString());
            return names;
        });
}

} // namespace

// Constructing the members is what registers the Python classes. C++ initializes them in the order
// of their declaration in BoundTypes.h, whatever the order written here, so the declarations
// decide the module's order. The base GroupProperty must be known to pybind11 by then, which is
// why PropertiesPy is imported first.
FluoClasses::FluoClasses(py::module_& m)
    : channel(m, "FluoChannel"), parameters(m, "FluoParameters"), list(m, "FluoParametersList")
{
}

// One instance per module is the rule: pybind11 refuses to register the same C++ type a second
// time and throws.
AcquisitionClasses::AcquisitionClasses(py::module_& m)
    : settings(m, "AcquisitionSettings"), setupMetadata(m, "SetupMetadata"), gridScan(m, "GridScan"),
      area(m, "ParametrizedArea"), bandPass(m, "BandPass1024"), areaList(m, "ParametrizedAreaList"),
      mountingMedia(m, "MountingMediumCatalogue")
{
}

void bindFluo(FluoClasses& classes)
{
    // The values are not exported to the module, so scripts write FluoChannel.GFP and not a bare
    // GFP.
    classes.channel.value("DAPI", FluoChannel::DAPI)
        .value("GFP", FluoChannel::GFP)
        .value("OFP", FluoChannel::OFP)
        .value("RFP", FluoChannel::RFP);
    bindFluoParameters(classes.parameters);
    bindFluoParametersList(classes.list);
}

// The order of these calls is free, because every class they mention was registered before the
// first of them runs.
void bindAcquisition(AcquisitionClasses& classes)
{
    bindSettings(classes.settings);
    bindSetupMetadata(classes.setupMetadata);
    bindAreas(classes);
    bindMountingMedia(classes.mountingMedia);
}

} // namespace zv::python::definitions
