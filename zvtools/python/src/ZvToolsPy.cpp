// ZvToolsPy: the tools library's prompts, state observation, images and planes, for Python code.
// Other modules hand out the objects; this one creates only planes.

#include <planedata/PlaneData.h>
#include <zvtools/Callbacks.h>
#include <zvtools/TState.h>

#include <pymodule/NativeStreams.h>
#include <pymodule/Subscription.h>

#include <pybind11/stl.h>

#include <QImage>
#include <QMetaObject>
#include <QState>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace py = pybind11;

namespace {

/// Where an empty buffer points: NumPy wants an address even for no elements.
std::uint8_t* emptyBufferAddress()
{
    static std::uint8_t nothing = 0;
    return &nothing;
}

template <typename T>
void bindPlane(py::module_& m, const char* name)
{
    using Plane = zv::PlaneData<T>;
    py::class_<Plane>(m, name, py::buffer_protocol())
        .def(py::init([](const std::array<int, 2>& dim) {
                 if (dim[0] < 0 || dim[1] < 0)
                     throw py::value_error("a plane cannot have a negative dimension");
                 return Plane(dim[0], dim[1]);
             }),
             py::arg("dim"))
        .def_property_readonly("shape",
                               [](const Plane& plane) {
                                   return std::array<int, 2>{plane.height(), plane.width()};
                               })
        .def("set",
             [](Plane& plane, int column, int row, T value) {
                 if (column < 0 || column >= plane.width() || row < 0 || row >= plane.height())
                     throw py::index_error("column " + std::to_string(column) + ", row " + std::to_string(row)
                                           + " is outside the plane of " + std::to_string(plane.height()) + " rows of "
                                           + std::to_string(plane.width()) + " elements");
                 plane.data()[static_cast<std::size_t>(column)
                              + static_cast<std::size_t>(row) * static_cast<std::size_t>(plane.width())] = value;
             })
        .def_buffer([](Plane& plane) {
            // data() detaches the elements from every other copy first.
            T* elements = plane.elementCount() > 0 ? plane.data() : reinterpret_cast<T*>(emptyBufferAddress());
            const auto item = static_cast<py::ssize_t>(sizeof(T));
            return py::buffer_info(elements, item, py::format_descriptor<T>::format(), 2,
                                   {plane.height(), plane.width()}, {item * plane.width(), item});
        });
}

} // namespace

PYBIND11_MODULE(ZvToolsPy, m)
{
    zv::python::redirectNativeStreams(m);

    py::class_<QMetaObject::Connection>(m, "Connection").def("__call__", [](const QMetaObject::Connection& connection) {
        QObject::disconnect(connection);
    });

    py::class_<QState>(m, "QState")
        .def_property_readonly("active", [](const QState& state) { return state.active(); })
        .def("connect_entered",
             [](QState& state, py::function callable) {
                 return zv::python::subscribe<0>(&state, &QState::entered, std::move(callable));
             })
        .def("connect_exited", [](QState& state, py::function callable) {
            return zv::python::subscribe<0>(&state, &QState::exited, std::move(callable));
        });

    py::class_<QImage>(m, "QImage", py::buffer_protocol())
        .def_property_readonly("shape",
                               [](const QImage& image) {
                                   return std::array<int, 3>{image.height(), image.width(), 4};
                               })
        .def_buffer([](QImage& image) {
            // The conversion stays: a second view sees the same pixels without converting again.
            if (image.format() != QImage::Format_RGBA8888)
                image = image.convertToFormat(QImage::Format_RGBA8888);
            std::uint8_t* pixels = image.isNull() ? emptyBufferAddress() : image.bits();
            return py::buffer_info(pixels, 1, py::format_descriptor<std::uint8_t>::format(), 3,
                                   {image.height(), image.width(), 4},
                                   {static_cast<py::ssize_t>(image.bytesPerLine()), py::ssize_t{4}, py::ssize_t{1}});
        });

    bindPlane<float>(m, "PlaneDataFloat");
    bindPlane<unsigned char>(m, "PlaneDataUchar");

    py::class_<zv::TraceableState, QState>(m, "TraceableState");

    using Callbacks = zv::Callbacks;
    py::enum_<Callbacks::StandardButton>(m, "StandardButton")
        .value("NoButton", Callbacks::NoButton)
        .value("Ok", Callbacks::Ok)
        .value("Save", Callbacks::Save)
        .value("SaveAll", Callbacks::SaveAll)
        .value("Open", Callbacks::Open)
        .value("Yes", Callbacks::Yes)
        .value("YesToAll", Callbacks::YesToAll)
        .value("No", Callbacks::No)
        .value("NoToAll", Callbacks::NoToAll)
        .value("Abort", Callbacks::Abort)
        .value("Retry", Callbacks::Retry)
        .value("Ignore", Callbacks::Ignore)
        .value("Close", Callbacks::Close)
        .value("Cancel", Callbacks::Cancel)
        .value("Discard", Callbacks::Discard)
        .value("Help", Callbacks::Help)
        .value("Apply", Callbacks::Apply)
        .value("Reset", Callbacks::Reset)
        .value("RestoreDefaults", Callbacks::RestoreDefaults);

    py::class_<Callbacks>(m, "Callbacks")
        .def("warn", &Callbacks::warn, py::arg("title"), py::arg("text"), py::arg("detail") = std::string(),
             py::arg("close") = Callbacks::Ok)
        .def("warnDontShowAgain", &Callbacks::warnDontShowAgain, py::arg("settingsKey"), py::arg("title"),
             py::arg("text"), py::arg("detail") = std::string(), py::arg("close") = Callbacks::Ok);
}
