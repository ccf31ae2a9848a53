// Stage positions, wells, locations, plate coordinate systems, plates and the plate catalogue.

#include "BoundTypes.h"

#include <pybind11/stl.h>

#include <boost/uuid/uuid_io.hpp>

#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::python::definitions {

namespace {

/// A copy of a record, as a new object that Python owns with the library.
template <typename T>
std::shared_ptr<T> copyOf(const T& record)
{
    // The record's copy constructor does the work, so a type bound through this helper must be
    // copyable. The shared pointer lets the Python object and C++ code hold the same copy.
    return std::make_shared<T>(record);
}

// Two styles of change are exposed. increment_axis leaves the position it is called on as it was
// and hands back a new one, so a script has to keep the result. set_axis binds the member function
// directly and works on the object itself.
void bindPosition(RecordClass<Position, Size3DProperty>& cls)
{
    cls.def(py::init([](const Distance& x, const Distance& y, const Distance& z) {
           return std::make_shared<Position>(x, y, z);
       }))
        .def(py::init([](const GroupProperty& group) { return std::make_shared<Position>(group); }))
        .def(py::init(&copyOf<Position>))
        .def("__copy__", &copyOf<Position>)
        .def("__deepcopy__", [](const Position& self, const py::dict&) { return copyOf(self); })
        .def("increment_axis",
             [](const Position& self, Axis axis, const Distance& delta) {
                 return std::make_shared<Position>(self.incrementAxis(axis, delta));
             })
        .def("set_axis", &Position::setAxis)
        .def("coord", &Position::coord);
}

// The constructors differ in argument count or type, so Python can choose between them: two ints,
// two ints and a name, a stored group, another address, or a lone string parsed by
// wellAddressFromString. By the convention below, well B3 is column 1, row 2. Without a name
// argument the address is built with an empty name.
void bindWellAddress(RecordClass<WellAddress, Dim2DProperty>& cls)
{
    // The column (x, the letter of the name, A = 0) comes first, then the row (y, the number, 1 = 0).
    cls.def(py::init([](int column, int row) { return std::make_shared<WellAddress>(column, row, std::string()); }),
            py::arg("column"), py::arg("row"))
        .def(py::init([](int column, int row, const std::string& name) {
                 return std::make_shared<WellAddress>(column, row, name);
             }),
             py::arg("column"), py::arg("row"), py::arg("name"))
        .def(py::init([](const GroupProperty& group) { return std::make_shared<WellAddress>(group); }))
        .def(py::init(&copyOf<WellAddress>))
        .def(py::init(
            [](const std::string& name) { return std::make_shared<WellAddress>(wellAddressFromString(name)); }))
        .def_property_readonly("valid", &WellAddress::isValid,
                               "True if the well address given corresponds to an existing location.")
        .def_property_readonly("well_name", &WellAddress::wellName);
    cls.attr("__doc__") = "Gives access to the well information as its address, if valid (existing well) or its name.";
}

// The default for centerOffset is turned into a Python object while the constructor is being
// defined, not at the first call. Position must therefore already be registered with the module
// when this runs. The two classes are bound together because a LocationList can be built from
// Location objects.
void bindLocations(RecordClass<Location, GroupProperty>& location, RecordClass<LocationList, GroupProperty>& list,
                   const std::shared_ptr<Position>& zeroOffset)
{
    location
        .def(py::init([](const WellAddress& well, const Position& centerOffset, int numberWithinWell,
                         const std::string& name, const std::string& displayName) {
                 return std::make_shared<Location>(well, centerOffset, numberWithinWell, name, displayName);
             }),
             py::arg("well"), py::arg("centerOffset") = zeroOffset, py::arg("numberWithinWell") = 0,
             py::arg("name") = "location", py::arg("displayName") = "Location")
        .def(py::init([](const GroupProperty& group) { return std::make_shared<Location>(group); }))
        .def(py::init(&copyOf<Location>));
    location.attr("__doc__") = "Creates a new Location.";

    // For the list constructor, pybind11 converts a Python list into a vector that holds Location
    // values. The new LocationList is thus built from copies, and changing one of the Python
    // objects later does not reach it.
    list.def(py::init([] { return std::make_shared<LocationList>(); }))
        .def(py::init([](const GroupProperty& group) { return std::make_shared<LocationList>(group); }))
        .def(
            py::init([](const std::vector<Location>& locations) { return std::make_shared<LocationList>(locations); }));
    list.attr("__doc__") = "List of locations.";
}

// The enum values are added before the coordinate system is bound, since its constructor uses one
// value of each enum as a default. The CayleyVector and Position defaults are likewise converted
// at definition time, which needs their classes registered first.
void bindCoordinates(PlaceClasses& classes)
{
    classes.wellplateType.value("WP_14mm", WellplateType::WP_14mm).value("WP_6mm", WellplateType::WP_6mm);
    classes.incubatorType.value("NS", IncubatorType::NS).value("NSW", IncubatorType::NSW);

    using CayleyVector = CoordinateSystem::CayleyVector;
    // A zero Cayley vector stands for the identity rotation, so the constructor without arguments
    // means "not rotated". The coordinate system below uses the same value as its default.
    classes.cayleyVector.def(py::init([] { return std::make_shared<CayleyVector>(0.0, 0.0, 0.0); }))
        .def(py::init([](double tilt, double roll, double twist) {
                 return std::make_shared<CayleyVector>(tilt, roll, twist);
             }),
             py::arg("tilt"), py::arg("roll"), py::arg("twist"));

    classes.coordinateSystem.def(py::init([] { return std::make_shared<CoordinateSystem>(); }))
        .def(py::init([](const CayleyVector& rotation, const Position& translation, WellplateType wellplateType,
                         IncubatorType incubatorType) {
                 return std::make_shared<CoordinateSystem>(rotation, translation, wellplateType, incubatorType);
             }),
             py::arg("cayley_vector") = std::make_shared<CayleyVector>(0.0, 0.0, 0.0),
             py::arg("translation") = std::make_shared<Position>(), py::arg("wellplate_type") = WellplateType::WP_14mm,
             py::arg("incubator_type") = IncubatorType::NS);
}

// Looks a plate up by its uuid text and replaces a std::out_of_range with a Python IndexError of
// fixed wording. The result refers to the plate inside the catalogue and is valid only as long as
// that entry is, so the caller copies it before handing it to Python.
const WellPlate& plateAt(const stage::WellplateCatalogue& catalogue, const std::string& uuid)
{
    try {
        return catalogue.at(uuid);
    } catch (const std::out_of_range&) {
        // The text scripts see for an unknown key, whichever standard library the build uses.
        throw py::index_error("invalid map<K, T> key");
    }
}

void bindPlates(RecordClass<WellPlate, GroupProperty>& plate, UniqueClass<stage::WellplateCatalogue>& catalogue)
{
    plate.def(py::init([] { return std::make_shared<WellPlate>(); }))
        .def(py::init(&copyOf<WellPlate>))
        .def_property_readonly("is_valid", &WellPlate::isValid);

    // The catalogue is held by a unique pointer, unlike the records, which use shared ones. Both
    // item lookups return copies of plates, so a script that edits a returned plate does not
    // change the catalogue. A str argument selects lookup by uuid, an int lookup by position.
    catalogue
        .def(py::init([](const CoordinateSystem& coordinates) {
                 return std::make_unique<stage::WellplateCatalogue>(coordinates);
             }),
             py::arg("coords"))
        .def("__getitem__",
             [](const stage::WellplateCatalogue& self, const std::string& uuid) { return copyOf(plateAt(self, uuid)); })
        .def("__getitem__",
             [](const stage::WellplateCatalogue& self, std::size_t index) {
                 // Ends the sequence for a for loop; never walks past the last plate.
                 if (index >= self.size())
                     throw py::stop_iteration();
                 // With 3 plates, indices 0 to 2 reach this point and 3 has already ended the
                 // loop. The check has to come first because advancing an iterator beyond end() is
                 // undefined. A negative Python int does not convert to size_t, so it never gets
                 // here.
                 auto it = self.begin();
                 std::advance(it, static_cast<std::ptrdiff_t>(index));
                 return copyOf(it->second);
             })
        .def("__contains__",
             [](const stage::WellplateCatalogue& self, const std::string& uuid) {
                 // Membership is tested by trying the lookup and discarding the plate. Only
                 // std::out_of_range counts as "not there"; another exception type would still
                 // reach the script.
                 try {
                     self.at(uuid);
                     return true;
                 } catch (const std::out_of_range&) {
                     return false;
                 }
             })
        .def("keys",
             [](const stage::WellplateCatalogue& self) {
                 // Keys are collected in the catalogue's own iteration order, the same order the
                 // positional lookup walks. For an unchanged catalogue, keys()[2] is thus the uuid
                 // of the plate at index 2.
                 std::vector<std::string> keys;
                 keys.reserve(self.size());
                 for (const auto& entry : self)
                     keys.push_back(boost::uuids::to_string(entry.first));
                 return keys;
             })
        .def("__len__", &stage::WellplateCatalogue::size);
}

} // namespace

// Registers the Python types with the module, without constructors or methods yet. Keeping this
// apart from bindPlaces lets a binding mention any of these types, in a signature or as a default
// argument, whatever order the bind functions run in.
PlaceClasses::PlaceClasses(py::module_& m)
    : position(m, "Position"), wellAddress(m, "WellAddress"), location(m, "Location"), locationList(m, "LocationList"),
      wellplateType(m, "WellplateType"), incubatorType(m, "IncubatorType"), cayleyVector(m, "CayleyVector"),
      coordinateSystem(m, "CoordinateSystem"), wellPlate(m, "WellPlate"), wellplateCatalogue(m, "WellplateCatalogue")
{
}

void bindPlaces(PlaceClasses& classes)
{
    // Needs a fully constructed PlaceClasses, because the calls below convert Position,
    // CayleyVector and enum values to Python objects for their default arguments.
    bindPosition(classes.position);
    bindWellAddress(classes.wellAddress);
    // Built once at import; each location takes a copy of it.
    bindLocations(classes.location, classes.locationList, std::make_shared<Position>());
    bindCoordinates(classes);
    bindPlates(classes.wellPlate, classes.wellplateCatalogue);
}

} // namespace zv::python::definitions
