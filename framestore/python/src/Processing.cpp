// The frame operations of the library that Python scripts call directly: reducing a
// refractive-index volume to one plane, finding the laser spot of an 8-bit image, and rolling
// the slices of a refractive-index volume.

#include "ArrayCopy.h"
#include "BoundTypes.h"

#include <framestore/processing/LaserSpotDetection.h>
#include <framestore/processing/VolumeReducer.h>

#include <definitions/algorithm/MipSettings.h>

#include <memory/UnmanagedConstArray.h>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace zv::python::framestore {

namespace {

using Image = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>;

py::dict detectSpot(const Image& image, const std::array<double, 2>& blurSigma, double m_d, double m_i)
{
    const py::buffer_info info = image.request();
    if (info.ndim != 2)
        throw std::runtime_error("Number of dimensions must be two");
    // Refuses an image without data or elements (std::logic_error).
    const memory::UnmanagedConstArray<unsigned char, 2, 0> view(
        {static_cast<std::size_t>(info.shape[0]), static_cast<std::size_t>(info.shape[1])},
        static_cast<const unsigned char*>(info.ptr));
    framedata::SpotDetectionInfo details{};
    const auto spot = framedata::detectLaserSpot(view, blurSigma, m_d, m_i, &details, false);
    py::dict result;
    result["otsuThreshold"] = details.otsuThreshold;
    result["numberOfObjects"] = details.numberOfObjects;
    if (spot) {
        result["x"] = spot->x;
        result["y"] = spot->y;
        result["diameter"] = spot->diameter;
        result["meanSpotIntensity"] = spot->meanSpotIntensity;
    }
    return result;
}

/// A new volume whose slice i is slice (i + shift) modulo the slice count of volume, with a copy
/// of its record. Any shift is reduced modulo the count; a volume without slices gives an empty
/// copy.
template <typename Volume>
Volume shifted(const Volume& volume, long long shift)
{
    using T = typename Volume::ElementType;
    const auto& dims = volume.dims();
    const std::size_t sliceElements = static_cast<std::size_t>(dims[1]) * static_cast<std::size_t>(dims[2]);
    const auto slices = static_cast<std::size_t>(dims[0]);
    auto data = std::make_unique_for_overwrite<T[]>(slices * sliceElements);
    rollSlices(reinterpret_cast<const std::byte*>(volume.data()), reinterpret_cast<std::byte*>(data.get()), slices,
               sliceElements * sizeof(T), shift);
    return Volume(dims, std::move(data), volume.annotations());
}

} // namespace

void bindProcessing(py::module_& m)
{
    py::enum_<framedata::VolumeReducerType>(m, "VolumeReducerType")
        .value("CentralSlice", framedata::VolumeReducerType::CentralSlice)
        .value("MaxProj", framedata::VolumeReducerType::MaxProj);

    // A type that names no reducer gives an empty pointer, which the binding library refuses
    // with its TypeError.
    py::class_<framedata::IVolumeReducer>(m, "VolumeReducer")
        .def(py::init(&framedata::createVolumeReducer))
        .def("process", &framedata::IVolumeReducer::process);

    m.def("detect_spot", &detectSpot);
    m.def("shift_real", &shifted<framedata::RIVol>);
    m.def("shift_img", &shifted<framedata::ImagRIVol>);
}

} // namespace zv::python::framestore
