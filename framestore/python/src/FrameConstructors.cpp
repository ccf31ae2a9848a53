// Frames built from NumPy arrays. Each constructor copies the array into new storage in the
// frame's element order: array [i, j] becomes row j, column i of a plane, array [z, y, x] slice z,
// row y, column x of a volume, so that a volume's view and shape read back as the array given.
// Arrays of any strides are accepted as they are, without a contiguous copy first.

#include "ArrayCopy.h"
#include "BoundTypes.h"

#include <definitions/BandPass1024.h>
#include <definitions/fluo/FluoParameters.h>

#include <cuda/VectorTypes.h>

#include <pybind11/numpy.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

namespace zv::python::framestore {

namespace {

using Bytes = py::array_t<std::uint8_t>;
using Floats = py::array_t<float>;

/// Elements in a frame's order and the frame's dimensions.
template <typename T, std::size_t N>
struct FrameElements
{
    std::array<int, N> dims;
    std::unique_ptr<T[]> data;
};

void checkDimensions(const py::buffer_info& info, std::size_t expected)
{
    if (info.ndim != static_cast<py::ssize_t>(expected))
        throw std::runtime_error("Incompatible buffer dimension!");
}

void checkFormat(const std::string& format, const std::string& expected)
{
    if (format != expected)
        throw std::runtime_error("Incompatible format: " + format + ", expected " + expected);
}

/// Frame extents are ints: a broadcast array may claim more than any frame can hold.
int frameExtent(py::ssize_t extent)
{
    if (extent > std::numeric_limits<int>::max())
        throw std::length_error("Array extent too large for a frame");
    return static_cast<int>(extent);
}

/// Copies a checked buffer of N dimensions in the frame order of the axis rule: a plane's array
/// axes are x, y; a volume's z, y, x, the order of its shape.
template <typename T, std::size_t N>
FrameElements<T, N> frameElements(const py::buffer_info& info)
{
    static_assert(N == 2 || N == 3);
    StridedArray source{static_cast<const std::byte*>(info.ptr), {1, 1, 1}, {0, 0, 0}};
    std::size_t count = 1;
    for (std::size_t axis = 0; axis < N; ++axis) {
        const std::size_t from = N == 3 ? N - 1 - axis : axis;
        source.extents[axis] = frameExtent(info.shape[from]);
        source.strides[axis] = info.strides[from];
        count *= static_cast<std::size_t>(source.extents[axis]);
    }
    FrameElements<T, N> elements;
    if constexpr (N == 2)
        elements.dims = {static_cast<int>(source.extents[1]), static_cast<int>(source.extents[0])};
    else
        elements.dims = {static_cast<int>(source.extents[2]), static_cast<int>(source.extents[1]),
                         static_cast<int>(source.extents[0])};
    elements.data = std::make_unique_for_overwrite<T[]>(count);
    copyAxesReversed<sizeof(T)>(source, reinterpret_cast<std::byte*>(elements.data.get()));
    return elements;
}

/// The elements of an array whose elements must be the frame's own. The dtype decides: NumPy
/// spells the format of an unaligned array of the same type differently ("=f").
template <typename Frame>
auto elementsOf(const py::array& data)
{
    using T = typename Frame::ElementType;
    const py::buffer_info info = data.request();
    checkDimensions(info, Frame::Dims);
    if (!data.dtype().equal(py::dtype::of<T>()))
        checkFormat(info.format, py::format_descriptor<T>::format());
    return frameElements<T, Frame::Dims>(info);
}

/// The frame of the elements with a copy of record.
template <typename Frame>
std::unique_ptr<Frame> makeFrame(FrameElements<typename Frame::ElementType, Frame::Dims>&& elements,
                                 const typename Frame::AnnotationsType& record)
{
    return std::make_unique<Frame>(elements.dims, std::move(elements.data), record);
}

void defineHologram(FrameClass<framedata::Hologram>& cls)
{
    using Frame = framedata::Hologram;
    cls.def(py::init([](const Bytes& data, const annotations::Hologram& copy) {
                return makeFrame<Frame>(elementsOf<Frame>(data), copy);
            }),
            py::arg("data"), py::arg("copy_annotations"))
        .def(py::init([](const Bytes& data, const annotations::HoloStack& stack, int slice) {
                 auto elements = elementsOf<Frame>(data);
                 return makeFrame<Frame>(std::move(elements), annotations::Hologram(stack, slice));
             }),
             py::arg("data"), py::arg("copy_annotations"), py::arg("slice"))
        .def(py::init([](const Bytes& data, const BandPass1024& bandpass, int slice) {
                 auto elements = elementsOf<Frame>(data);
                 return makeFrame<Frame>(std::move(elements), annotations::Hologram(bandpass, slice));
             }),
             py::arg("data"), py::arg("bandpass"), py::arg("slice"));
}

void defineFluoImage(FrameClass<framedata::FluoImage>& cls)
{
    using Frame = framedata::FluoImage;
    cls.def(py::init([](const Bytes& data, const FluoAnnotations& copy) {
                return makeFrame<Frame>(elementsOf<Frame>(data), copy);
            }),
            py::arg("data"), py::arg("copy_annotations"))
        .def(py::init([](const Bytes& data, const FluoParameters& parameters) {
            auto elements = elementsOf<Frame>(data);
            return makeFrame<Frame>(std::move(elements), FluoAnnotations(parameters, annotations::Annotations()));
        }))
        .def(py::init([](const Bytes& data, const FluoParameters& parameters, const annotations::Annotations& base) {
            auto elements = elementsOf<Frame>(data);
            return makeFrame<Frame>(std::move(elements), FluoAnnotations(parameters, base));
        }));
}

void defineRytovField(FrameClass<framedata::RytovField>& cls)
{
    using Frame = framedata::RytovField;
    cls.def(py::init([](const py::array& data, double bandpassI, double bandpassJ, double bandpassRadius,
                        double carrierWaveX, double carrierWaveY, int residues, double fringeQuality,
                        int discontinuityLength) {
                const py::buffer_info info = data.request();
                checkDimensions(info, Frame::Dims);
                // NumPy and the binding library spell the format of a structured type differently;
                // the array's dtype is what tells a float2 array.
                if (!data.dtype().equal(py::dtype::of<float2>()))
                    checkFormat(info.format, py::format_descriptor<float2>::format());
                auto elements = frameElements<float2, 2>(info);
                const annotations::RytovField record(bandpassI, bandpassJ, bandpassRadius, carrierWaveX, carrierWaveY,
                                                     residues, fringeQuality, discontinuityLength,
                                                     annotations::Annotations());
                return makeFrame<Frame>(std::move(elements), record);
            }),
            py::arg("data"), py::arg("bandpass_i"), py::arg("bandpass_j"), py::arg("bandpass_radius"),
            py::arg("carrier_wave_x"), py::arg("carrier_wave_y"), py::arg("residues"), py::arg("fringe_quality"),
            py::arg("discontinuity_length"));
}

void defineHoloStack(FrameClass<framedata::HoloStack>& cls)
{
    using Frame = framedata::HoloStack;
    cls.def(py::init([](const Bytes& data, const annotations::HoloStack& copy) {
                return makeFrame<Frame>(elementsOf<Frame>(data), copy);
            }),
            py::arg("data"), py::arg("copy_annotations"))
        .def(py::init([](const Bytes& data, const BandPass1024& bandpass) {
                 auto elements = elementsOf<Frame>(data);
                 return makeFrame<Frame>(std::move(elements),
                                         annotations::HoloStack(bandpass, annotations::Annotations()));
             }),
             py::arg("data"), py::arg("bandpass"))
        .def(py::init([](const Bytes& data, const BandPass1024& bandpass, const annotations::Annotations& extras) {
                 auto elements = elementsOf<Frame>(data);
                 return makeFrame<Frame>(std::move(elements), annotations::HoloStack(bandpass, extras));
             }),
             py::arg("data"), py::arg("bandpass"), py::arg("extras"));
}

/// RIVol and ImagRIVol: the same record, built with its full constructor.
template <typename Volume>
void defineRIVolume(FrameClass<Volume>& cls)
{
    cls.def(py::init([](const Floats& data, const annotations::RIVol::VoxelSize& voxelSize, int depth,
                        const std::string& mountingMediumName, double mountingMediumRI, double minRIValue,
                        double maxRIValue, bool reconstructionFailed, bool hasQualityWarning,
                        int unwrappedHologramCount, double carrierWaveMeanRadius) {
                auto elements = elementsOf<Volume>(data);
                const annotations::RIVol record(voxelSize, depth, mountingMediumName, RIType(mountingMediumRI),
                                                RIType(minRIValue), RIType(maxRIValue), reconstructionFailed,
                                                hasQualityWarning, unwrappedHologramCount, carrierWaveMeanRadius,
                                                annotations::Annotations());
                return makeFrame<Volume>(std::move(elements), record);
            }),
            py::arg("data"), py::arg("voxelSize"), py::arg("depth"), py::arg("mountingMediumName"),
            py::arg("mountingMediumRI"), py::arg("minRIValue"), py::arg("maxRIValue"), py::arg("reconstructionFailed"),
            py::arg("hasQualityWarning"), py::arg("unwrappedHologramCount"), py::arg("carrierWaveMeanRadius"));
}

} // namespace

void bindFrameConstructors(FrameClasses& classes)
{
    defineHologram(classes.hologram);
    defineFluoImage(classes.fluoImage);
    defineRytovField(classes.rytovField);
    defineHoloStack(classes.holoStack);
    defineRIVolume(classes.riVol);
    defineRIVolume(classes.imagRIVol);
}

} // namespace zv::python::framestore
