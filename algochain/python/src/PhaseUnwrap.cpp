#include "PhaseUnwrap.h"

#include "Dimensions.h"

#include <algochain/proc/demodulation/ProcUnwrapMulti.h>
#include <algochain/proc/utils/ProcCopy.h>
#include <logging/Logger.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace py = pybind11;

namespace zv::algochain {

namespace {

std::size_t count(int x, int y)
{
    return static_cast<std::size_t>(x) * static_cast<std::size_t>(y);
}

/// Row by row from an aligned array of native T, whatever its strides. One thread: a map is a
/// few MiB, which one vectorised pass converts near memcpy's speed (bench/AlgoChainPyBench.cpp),
/// and the call holds the interpreter lock anyway.
template <typename T>
void convertElements(const py::array& array, float* out, py::ssize_t rows, py::ssize_t columns)
{
    const auto* base = static_cast<const char*>(array.data());
    const py::ssize_t rowStride = array.strides(0);
    const py::ssize_t columnStride = array.strides(1);
    for (py::ssize_t r = 0; r < rows; ++r) {
        const char* row = base + r * rowStride;
        float* __restrict target = out + r * columns;
        if (columnStride == static_cast<py::ssize_t>(sizeof(T))) {
            const T* __restrict values = reinterpret_cast<const T*>(row);
#pragma omp simd
            for (py::ssize_t c = 0; c < columns; ++c)
                target[c] = static_cast<float>(values[c]);
        } else {
            for (py::ssize_t c = 0; c < columns; ++c)
                target[c] = static_cast<float>(*reinterpret_cast<const T*>(row + c * columnStride));
        }
    }
}

/// The direct read for the native numeric types; false leaves the array to the general path.
template <typename... T>
bool convertNative(const py::array& array, float* out, py::ssize_t rows, py::ssize_t columns)
{
    if (array.ndim() != 2 || (array.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) == 0)
        return false;
    const py::dtype type = array.dtype();
    // equal() tells byte orders apart: a swapped array takes the general path.
    return ((type.equal(py::dtype::of<T>()) && (convertElements<T>(array, out, rows, columns), true)) || ...);
}

} // namespace

PhaseUnwrap::PhaseUnwrap(int hologramPixelsX, int hologramPixelsY) : m_sizeX(hologramPixelsX), m_sizeY(hologramPixelsY)
{
}

PlaneData<float> PhaseUnwrap::apply(const PlaneData<float>& phase)
{
    // The copies below read and write X * Y values whatever the plane holds.
    python::algochain::requireExtents<2>({m_sizeY, m_sizeX}, {phase.width(), phase.height()});
    const std::size_t n = count(m_sizeX, m_sizeY);

    m_deviceMem.clear();
    float* buffer = m_deviceMem.managedDeviceArray<float>(n);
    const ProcCopy<float> copy;
    copy.apply(buffer, phase.constData(), n, HostToDevice);

    const std::vector<float*> in{buffer};
    std::vector<float*> out{buffer};
    const ProcUnwrapMulti unwrapper(m_sizeX, m_sizeY);
    unwrapper.apply(&out, &in);

    PlaneData<float> result(m_sizeX, m_sizeY);
    copy.apply(result.data(), buffer, n, DeviceToHost);
    return result;
}

py::array_t<float> PhaseUnwrap::unwrap(const PlaneData<float>& phase)
{
    requireSquare();
    return planeToArray(apply(phase));
}

py::array_t<float> PhaseUnwrap::unwrap(const py::array& phase)
{
    requireSquare();
    // An array whose first two extents are not the map's is refused before it is converted (a
    // broadcast array may be far larger than its memory).
    if (phase.ndim() >= 2)
        python::algochain::requireExtents<2>({m_sizeY, m_sizeX}, {phase.shape(1), phase.shape(0)});
    return unwrap(arrayToPlane(phase));
}

void PhaseUnwrap::requireSquare() const
{
    if (m_sizeX != m_sizeY)
        throw py::value_error("expected a square map: this unwrapper is configured for "
                              + python::algochain::extentsText<2>({m_sizeY, m_sizeX}));
}

PlaneData<float> arrayToPlane(const py::array& array)
{
    if (array.ndim() != 2)
        logger::getLogger("Algochain")->error("{}:{} Array (phase) has incorrect number of dimensions", ZV_HERE);
    // IndexError "invalid axis" when an axis is missing.
    const py::ssize_t rows = array.shape(0);
    const py::ssize_t columns = array.shape(1);
    constexpr py::ssize_t LARGEST = std::numeric_limits<int>::max();
    if (rows > LARGEST || columns > LARGEST)
        throw py::value_error("an array of " + std::to_string(rows) + "x" + std::to_string(columns)
                              + " elements does not fit a plane");

    PlaneData<float> plane(static_cast<int>(rows), static_cast<int>(columns));
    float* out = plane.data();
    if (convertNative<float, double, std::int8_t, std::int16_t, std::int32_t, std::int64_t, std::uint8_t, std::uint16_t,
                      std::uint32_t, std::uint64_t, bool>(array, out, rows, columns))
        return plane;

    // Any other element: read through the array's own indexing, one element at a time.
    for (py::ssize_t r = 0; r < rows; ++r)
        for (py::ssize_t c = 0; c < columns; ++c)
            out[r * columns + c] = py::object(array[py::make_tuple(r, c)]).cast<float>();
    return plane;
}

py::array_t<float> planeToArray(const PlaneData<float>& plane)
{
    py::array_t<float> array({static_cast<py::ssize_t>(plane.height()), static_cast<py::ssize_t>(plane.width())});
    if (plane.elementCount() > 0)
        std::memcpy(array.mutable_data(), plane.constData(), plane.elementCount() * sizeof(float));
    return array;
}

} // namespace zv::algochain
