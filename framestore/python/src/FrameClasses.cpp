// The frame classes and how NumPy sees their memory: planes and volumes as views of the frame's
// own storage through the buffer protocol, planes also as copies (as_array), volumes slice by
// slice. A plane's view is indexed [row, column]; a volume's view [slice, row, column], in C
// order: the axes of its shape, and those of the array a volume is built from.

#include "BoundTypes.h"

#include <definitions/fluo/FluoChannel.h>

#include <cuda/VectorTypes.h>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <array>
#include <complex>
#include <cstring>
#include <map>
#include <string>

namespace zv::python::framestore {

namespace {

using zv::framestore::FrameDataIterator;

/// The buffer format of a frame's elements: complex planes present each float2 as one complex
/// number, the gradient volume as the structured float2 type the module registers.
template <typename T>
std::string planeFormat()
{
    if constexpr (std::is_same_v<T, float2>)
        return "Zf";
    else
        return py::format_descriptor<T>::format();
}

template <typename T>
std::string volumeFormat()
{
    return py::format_descriptor<T>::format();
}

template <typename Frame>
void definePlane(FrameClass<Frame>& cls)
{
    using T = typename Frame::ElementType;
    // What as_array hands out: the same bytes, float2 as complex64.
    using ArrayElement = std::conditional_t<std::is_same_v<T, float2>, std::complex<float>, T>;
    static_assert(sizeof(ArrayElement) == sizeof(T));
    constexpr auto item = static_cast<py::ssize_t>(sizeof(T));

    cls.def_buffer([](Frame& frame) {
           const auto& dims = frame.dims();
           return py::buffer_info(frame.data(), item, planeFormat<T>(), 2, {dims[0], dims[1]}, {dims[1] * item, item});
       })
        .def_property_readonly("shape",
                               [](const Frame& frame) {
                                   const auto& dims = frame.dims();
                                   return std::array<int, 2>{dims[0], dims[1]};
                               })
        .def(
            "as_array",
            [](const Frame& frame) {
                const auto& dims = frame.dims();
                py::array_t<ArrayElement> array({dims[0], dims[1]});
                if (array.size() > 0)
                    std::memcpy(static_cast<void*>(array.mutable_data()), frame.data(),
                                static_cast<std::size_t>(array.nbytes()));
                return array;
            },
            "Returns image data as a numpy array.");
}

template <typename Volume>
void defineVolume(FrameClass<Volume>& cls, IteratorClass<Volume>& iterator)
{
    using T = typename Volume::ElementType;
    using Iterator = FrameDataIterator<Volume>;
    constexpr auto item = static_cast<py::ssize_t>(sizeof(T));

    cls.def_buffer([](Volume& volume) {
           const auto& dims = volume.dims();
           const py::ssize_t row = dims[2] * item;
           return py::buffer_info(volume.data(), item, volumeFormat<T>(), 3, {dims[0], dims[1], dims[2]},
                                  {dims[1] * row, row, item});
       })
        .def_property_readonly("shape",
                               [](const Volume& volume) {
                                   const auto& dims = volume.dims();
                                   return std::array<int, 3>{dims[0], dims[1], dims[2]};
                               })
        .def("slice", [](const Volume& volume, int index) { return volume.slice(index); })
        .def_property_readonly("slice_count", [](const Volume& volume) { return volume.dims()[0]; })
        .def("__len__", [](const Volume& volume) { return volume.dims()[0]; })
        .def("__iter__", [](const Volume& volume) {
            return Iterator{volume, 0};
        });

    iterator
        .def(
            "__iter__", [](Iterator& self) -> Iterator& { return self; }, py::return_value_policy::reference_internal)
        .def("__next__", [](Iterator& self) {
            if (self.done())
                throw py::stop_iteration();
            return self.advance();
        });
}

/// The iterator class of one volume class: registered under the module but not left there, since
/// Python code reaches it only through __iter__. The reference taken here is never given back:
/// the binding library's registry points at the class for the rest of the interpreter's life.
template <typename Volume>
IteratorClass<Volume> registerIterator(py::module_& m)
{
    IteratorClass<Volume> cls(m, "iterator", py::module_local());
    cls.inc_ref();
    py::delattr(m, "iterator");
    return cls;
}

} // namespace

FrameClasses::FrameClasses(py::module_& m)
    : annotations(m, "Annotations", "Core annotations that are present in every image structure."),
      serializeData(m, "SerializeData"), fluoImagesMap(m, "FluoImagesMap"), voxelSize(m, "VoxelSize"),
      riPlane(m, "RIPlane", "Gives access to the RIPlane as a FrameData in 2D.", py::buffer_protocol()),
      imagRIPlane(m, "ImagRIPlane", py::buffer_protocol()), hologram(m, "Hologram", py::buffer_protocol()),
      rytovField(m, "RytovField", py::buffer_protocol()), whiteLight(m, "WhiteLight", py::buffer_protocol()),
      hardwareAutofocus(m, "HardwareAutofocus", py::buffer_protocol()),
      stainedRIPlane(m, "StainedRIPlane", py::buffer_protocol()),
      stainAlphaPlane(m, "StainAlphaPlane", py::buffer_protocol()),
      riGradPlane(m, "RIGradPlane", py::buffer_protocol()),
      fluoImage(m, "FluoImage", "Gives access to the FluoImage as a FrameData in 2D.", py::buffer_protocol()),
      spectrumImage(m, "SpectrumImage", py::buffer_protocol()),
      holoStackIterator(registerIterator<framedata::HoloStack>(m)), holoStack(m, "HoloStack", py::buffer_protocol()),
      riVolIterator(registerIterator<framedata::RIVol>(m)), riVol(m, "RIVol", py::buffer_protocol()),
      imagRIVolIterator(registerIterator<framedata::ImagRIVol>(m)), imagRIVol(m, "ImagRIVol", py::buffer_protocol()),
      stainedRIVolIterator(registerIterator<framedata::StainedRIVol>(m)),
      stainedRIVol(m, "StainedRIVol", py::buffer_protocol()),
      stainAlphaVolIterator(registerIterator<framedata::StainAlphaVol>(m)),
      stainAlphaVol(m, "StainAlphaVol", py::buffer_protocol()),
      riGradVolIterator(registerIterator<framedata::RIGradVol>(m)), riGradVol(m, "RIGradVol", py::buffer_protocol())
{
}

void bindFrameClasses(FrameClasses& classes)
{
    // A copy of the record as the core record class: a group with all the record's children.
    classes.serializeData.def_property_readonly("annotations", [](const SerializableData& frame) {
        return std::make_shared<annotations::Annotations>(frame.annotations());
    });

    classes.fluoImagesMap.def("get_fluo_data", [](const FluoImagesMap& map) { return map.toStdMap(); });

    classes.voxelSize.def(py::init([](double width, double height, double depth) {
                              return std::make_shared<annotations::RIVol::VoxelSize>(Distance(width), Distance(height),
                                                                                     Distance(depth));
                          }),
                          py::arg("width"), py::arg("height"), py::arg("depth"));

    definePlane(classes.riPlane);
    definePlane(classes.imagRIPlane);
    definePlane(classes.hologram);
    definePlane(classes.rytovField);
    definePlane(classes.whiteLight);
    definePlane(classes.hardwareAutofocus);
    definePlane(classes.stainedRIPlane);
    definePlane(classes.stainAlphaPlane);
    definePlane(classes.riGradPlane);
    definePlane(classes.fluoImage);
    definePlane(classes.spectrumImage);

    defineVolume(classes.holoStack, classes.holoStackIterator);
    defineVolume(classes.riVol, classes.riVolIterator);
    defineVolume(classes.imagRIVol, classes.imagRIVolIterator);
    defineVolume(classes.stainedRIVol, classes.stainedRIVolIterator);
    defineVolume(classes.stainAlphaVol, classes.stainAlphaVolIterator);
    defineVolume(classes.riGradVol, classes.riGradVolIterator);
}

} // namespace zv::python::framestore
