// The value types of the record database: cycle ranges, protocol and metric records, the colour
// map, the mask with its NumPy views and copies, and the located records that queries give.

#include "BoundTypes.h"

#include <record_store/detail/RaiseError.h>

#include <foundation/FileUtils.h>
#include <foundation/PathUtils.h>
#include <logging/Logger.h>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zv::python::record_store {

namespace {

using namespace zv::storage;
using Seconds = std::chrono::duration<double>;
using MaskArray = py::array_t<std::uint16_t, py::array::c_style | py::array::forcecast>;

// Fields are read-only, so a script that wants another range builds a new one. The list and the
// text come from CycleRange itself, which keeps Python and C++ in agreement.
void bindCycleRange(py::class_<CycleRange>& cls)
{
    cls.def(py::init([](std::int64_t first, std::int64_t last, std::int64_t stride) {
                return CycleRange{first, last, stride};
            }),
            py::arg("first"), py::arg("last"), py::arg("stride"))
        .def_readonly("first", &CycleRange::first, "First cycle taken into account (included).")
        .def_readonly("last", &CycleRange::last, "Last cycle taken into account (included).")
        .def_readonly("stride", &CycleRange::stride, "Stride in between each cycle taken into account.")
        .def("list", &CycleRange::list, "Returns the list of all cycles in increasing order")
        .def("__repr__", &CycleRange::str);
}

void bindProtocolInfo(py::class_<ResultEntry::Protocol>& cls)
{
    using Protocol = ResultEntry::Protocol;
    // No py::arg names are given, so scripts pass all nine arguments by position. The three
    // parameter strings stand side by side and have the same type: swapping two of them raises
    // nothing and merely stores them in the wrong fields.
    cls.def(py::init([](const std::string& uuid, const std::string& name, ProtocolVersion major, ProtocolVersion minor,
                        const std::string& groupParamName, const std::string& paramName, const std::string& paramValue,
                        BuildNumber buildNumber, zv::ProtocolType type) {
        // Filled field by field, so the mapping does not depend on the order in which Protocol
        // declares its members. A malformed uuid throws before any other field is set, and Python
        // sees the exception as a RuntimeError.
        Protocol protocol;
        // Hexadecimal digits, with or without dashes and braces; anything else: "invalid uuid string".
        protocol.uuid = boost::uuids::string_generator()(uuid);
        protocol.name = name;
        protocol.versionMajor = major;
        protocol.versionMinor = minor;
        protocol.groupParamName = groupParamName;
        protocol.paramName = paramName;
        protocol.paramValue = paramValue;
        protocol.buildNumber = buildNumber;
        protocol.protocolType = type;
        return protocol;
    }));
    // The identifier as its canonical text: 36 lower-case characters.
    cls.def_property_readonly("uuid", [](const Protocol& self) { return boost::uuids::to_string(self.uuid); })
        .def_readonly("name", &Protocol::name)
        .def_readonly("version_major", &Protocol::versionMajor)
        .def_readonly("version_minor", &Protocol::versionMinor)
        .def_readonly("group_param_name", &Protocol::groupParamName)
        .def_readonly("param_name", &Protocol::paramName)
        .def_readonly("param_value", &Protocol::paramValue)
        .def_readonly("build_number", &Protocol::buildNumber)
        .def_readonly("protocol_type", &Protocol::protocolType);
}

// Three ways across the language border: the constructor and as_array copy the pixels, while the
// buffer shares them. The shared_ptr holder must be the same one the class was registered with in
// BoundTypes.h.
void bindMask(py::class_<MaskImage, std::shared_ptr<MaskImage>>& cls)
{
    // MaskArray makes NumPy deliver contiguous row-major uint16 data, converting the input when it
    // has another type or layout. The conversion is forced: a float 2.7 arrives as 2, and 65537
    // from an int64 array as 1.
    cls.def(py::init([](const MaskArray& array) {
           // Checked before the shape is read, since shape(1) on a one-dimensional array would
           // fail with a less telling index error.
           if (array.ndim() != 2)
               zv::storage::detail::raiseRuntimeError(ZV_HERE, "Mask dimension must be 2.");
           // Rows come first, then columns, as in NumPy; shape, as_array and the buffer below rely
           // on the same order.
           const MaskImage::Shape shape{static_cast<std::size_t>(array.shape(0)),
                                        static_cast<std::size_t>(array.shape(1))};
           auto mask = std::make_shared<MaskImage>(shape);
           // One block copy is enough because the array is contiguous. A 3 x 4 mask copies 12
           // elements of 2 bytes, 24 bytes in all. Later changes to the array do not reach the
           // mask.
           std::memcpy(mask->data(), array.data(), mask->count() * sizeof(std::uint16_t));
           return mask;
       }))
        .def_property_readonly(
            "shape",
            [](const MaskImage& self) {
                // A std::array reaches Python as a list, so the result is [rows, columns] and
                // compares unequal to the tuple that NumPy gives as its shape.
                return std::array<int, 2>{static_cast<int>(self.shape()[0]), static_cast<int>(self.shape()[1])};
            })
        .def("as_array",
             [](const MaskImage& self) {
                 // The new array owns its memory: it outlives the mask, and writing to it leaves
                 // the mask unchanged.
                 py::array_t<std::uint16_t> array({self.shape()[0], self.shape()[1]});
                 std::memcpy(array.mutable_data(), self.data(), self.count() * sizeof(std::uint16_t));
                 return array;
             })
        // The mask's own memory: writes through a view made from it change the mask.
        .def_buffer([](MaskImage& self) {
            // Strides are in bytes. With 4 columns the next row starts 4 * 2 = 8 bytes further and
            // the next column 2 bytes further, so a 3 x 4 mask has strides {8, 2}. "H" is the
            // format code for an unsigned 16-bit integer and has to agree with the item size.
            constexpr auto item = static_cast<py::ssize_t>(sizeof(std::uint16_t));
            const auto columns = static_cast<py::ssize_t>(self.shape()[1]);
            return py::buffer_info(self.data(), item, "H", 2, {static_cast<py::ssize_t>(self.shape()[0]), columns},
                                   {columns * item, item});
        });
}

void bindColormap(py::class_<Colormap>& cls)
{
    // The overloads differ in their number of arguments (none, three or one), so a call can match
    // only one of them. The three-argument form has no defaults; colours alone go through the last
    // one, which supplies the empty legends.
    cls.def(py::init<>(), "Returns Colormap of type None with empty colors and legends.")
        .def(py::init<const std::vector<std::string>&, const std::vector<std::string>&, const std::string&>(),
             py::arg("colors"), py::arg("legends"), py::arg("type"),
             "Colors and legends are vectors of strings and Type tells how to display.")
        .def(py::init([](const std::vector<std::string>& colors) {
                 return std::make_unique<Colormap>(colors, std::vector<std::string>(), "");
             }),
             py::arg("colors"));
}

void bindMetrics(RecordClasses& classes)
{
    classes.metricEntry.def(
        py::init([](MetricId id, const std::string& name, const std::string& unit, const std::string& unitAscii,
                    const std::string& meanName, const std::string& sumName, const std::string& group,
                    const std::string& description) {
            // The metric type is not an argument: scripts always get a default-constructed
            // MetricType. The seven strings are passed by position and in the order MetricEntry
            // expects, so a reordering there must be repeated here.
            return MetricEntry{id, name, unit, unitAscii, meanName, sumName, group, description, MetricType()};
        }));

    // The four identifiers are all ints in Python, so exchanging two of them is not caught by
    // type. Only the cycle has a narrower range: 2147483648 does not fit an int, the constructor
    // does not match and Python raises TypeError.
    classes.metricValueEntry
        .def(py::init([](LocationId locationId, CycleId cycle, MetricId metricId, CellIndex objectId, double value) {
            return PyMetricValueEntry{locationId, cycle, metricId, objectId, value};
        }))
        .def_readonly("location_id", &PyMetricValueEntry::locationId, "Location id of the related location.")
        .def_readonly("cycle", &PyMetricValueEntry::cycle, "Cycle id for this value.")
        .def_readonly("metric_id", &PyMetricValueEntry::metricId,
                      "Metric id to retrieve other information in the database linked to this metric.")
        .def_readonly("object_id", &PyMetricValueEntry::objectId, "Object id to get per object values.")
        .def_readonly("value", &PyMetricValueEntry::value, "Value of this metric for these given parameters.");

    // The file is read here and only its content goes to the parser, which therefore never learns
    // the path.
    classes.metricDatabase.def_static("load", [](const std::string& path) {
        return zv::MetricDatabase::loadMetricsDatabase(zv::readFile(pathFromString(path)));
    });

    // The elapsed time is converted to seconds as a double, so that fractions survive: 1500 ms
    // become 1.5. The location converts only when it is read, and by then the module that
    // registers its class must have been imported.
    classes.metricInfo.def_readonly("location", &MetricInfo::location)
        .def_readonly("cycle", &MetricInfo::cycle)
        .def_property_readonly("elapsed", [](const MetricInfo& self) { return Seconds(self.elapsed); });
}

// The values are not exported to the module, so scripts write ProtocolType.MIP rather than MIP. An
// enumerator added in C++ needs a line here too, or Python has no name for it.
void bindEnumerations(RecordClasses& classes)
{
    classes.protocolType.value("MIP", zv::ProtocolType::MIP).value("Fluo", zv::ProtocolType::Fluo);
    classes.fluoChannelResponse.value("Positive", FluoChannelResponse::Positive)
        .value("Negative", FluoChannelResponse::Negative)
        .value("Disregarded", FluoChannelResponse::Disregarded);
    classes.storageType.value("Sqlite3", StorageType::Sqlite3);
}

// Records come from queries and have no Python constructor here. Class-typed fields are handed out
// as references into the record, which pybind11 keeps alive as long as such a reference exists.
void bindLocatedRecords(RecordClasses& classes)
{
    classes.locationInfo.def_readonly("location_id", &LocationInfo::locationId)
        .def_readonly("location", &LocationInfo::location);

    // The C++ field is stdDev here and std in FluoEntry; both appear as "std", so a script can
    // treat the two kinds of entry alike.
    classes.mipEntry.def_readonly("location_id", &MipEntry::locationId, "ID of the related location")
        .def_readonly("cycle", &MipEntry::cycle, "Cycle")
        .def_readonly("std", &MipEntry::stdDev, "Standard deviation considered.")
        .def_readonly("image", &MipEntry::image, "Mip image as FrameData in 2D.");

    classes.fluoEntry.def_readonly("channel_id", &FluoEntry::channelId, "Channel id corresponding to the fluo channel.")
        .def_readonly("location_id", &FluoEntry::locationId, "ID of the related location")
        .def_readonly("cycle", &FluoEntry::cycle, "Cycle")
        .def_readonly("std", &FluoEntry::std, "Standard deviation considered.")
        .def_readonly("image", &FluoEntry::image, "Fluo image saved in the database.");

    // The mask field is published as "image" to match the MIP and fluorescence entries.
    classes.maskEntry.def_readonly("id", &MaskEntry::id, "Mask id to retrieve the mask metadata if needed.")
        .def_readonly("result_id", &MaskEntry::resultId, "Result id of the related analysis.")
        .def_readonly("location_id", &MaskEntry::locationId, "Location id of the related location.")
        .def_readonly("cycle", &MaskEntry::cycle, "Cycle id for this mask.")
        .def_readonly("image", &MaskEntry::mask, "Mask image as array.");
}

} // namespace

// The helpers may run in any order: each one only adds members to classes that already exist, and
// none uses what another has added. The store, the segmentation and the iterator classes are not
// touched here.
void bindRecords(RecordClasses& classes)
{
    bindCycleRange(classes.cycleRange);
    bindProtocolInfo(classes.protocolInfo);
    bindEnumerations(classes);
    bindMask(classes.mask);
    bindColormap(classes.colormap);
    bindMetrics(classes);
    bindLocatedRecords(classes);
}

} // namespace zv::python::record_store
