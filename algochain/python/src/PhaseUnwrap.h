#pragma once

// One wrapped phase map unwrapped with the library's multi-map unwrapper, which works on device
// buffers: the map is uploaded, unwrapped in place and downloaded. The object keeps the device
// buffer of its last call (freed by the next call or with the object), so a long-lived unwrapper
// holds one map's worth of device memory. Maps are X x Y floats, value r * Y + c at row r,
// column c; the NumPy forms take and give square maps only. Calls on one object must not
// overlap; they come from Python with the interpreter lock held.

#include <algochain/proc/cuda/DeviceMem.h>
#include <planedata/PlaneData.h>

#include <pymodule/Pybind.h>

#include <pybind11/numpy.h>

namespace zv::algochain {

class PhaseUnwrap
{
public:
    PhaseUnwrap(int hologramPixelsX, int hologramPixelsY);
    PhaseUnwrap(const PhaseUnwrap&) = delete;
    PhaseUnwrap& operator=(const PhaseUnwrap&) = delete;

    /// The unwrapped map, a new X x Y plane. A plane of other dimensions raises ValueError
    /// "expected <Y>x<X>, got <width>x<height>" before any device work.
    PlaneData<float> apply(const PlaneData<float>& phase);
    /// The unwrapped map as a new float32 array (N, N) in row order; N = X = Y, else ValueError.
    pybind11::array_t<float> unwrap(const PlaneData<float>& phase);
    /// The same from a NumPy array of any element type that converts to float and any layout.
    pybind11::array_t<float> unwrap(const pybind11::array& phase);

private:
    /// ValueError unless the configured maps are square (the array forms).
    void requireSquare() const;

    int m_sizeX;
    int m_sizeY;
    DeviceMem m_deviceMem;
};

/// The plane of a two-dimensional array: its first extent as the plane's first dimension (rows),
/// element [r, c] as value r * columns + c, each element converted to float. An array of another
/// rank is logged on "Algochain" and converted on: with fewer than two axes the missing extent
/// raises IndexError, with more each element read is a sub-array that converts only when it holds
/// one value (else RuntimeError). An extent beyond a plane's int dimensions raises ValueError.
PlaneData<float> arrayToPlane(const pybind11::array& array);

/// A new float32 array (rows, columns) of the plane's values in row order, made with one copy.
pybind11::array_t<float> planeToArray(const PlaneData<float>& plane);

} // namespace zv::algochain
