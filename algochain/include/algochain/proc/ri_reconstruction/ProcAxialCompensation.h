#pragma once

// Compensation of the back-propagation's axial gridding. Spreading each sample of an Ewald cap
// over the two nearest axial planes of the volume spectrum (ProcBackPropagate) weights the
// volume, once transformed back, by the axial response of that two-plane kernel: highest in the
// focal plane and the plane below it (it is symmetric about the point between them) and falling
// towards the ends of the volume (to about 0.86 of it one fifth of the depth away and 0.37 at the
// ends). An object away from the focal plane then comes back with too
// little contrast, and a focus search reads it short of its place. The step divides every plane of
// the scattering potential by the response, taken relative to the focal plane's, so the focal
// plane keeps its values; a plane whose response is below a tenth of the focal plane's is raised
// tenfold only.
//
// apply(out, in): depth * rows * cols samples (device), unshifted along z: plane 0 is the focal
// plane, plane depth - p lies p planes below it. out may be in. One multiply per sample, by a
// factor computed once per plane at construction.

#include <algochain/proc/Proc.h>

#include <cuda/VectorTypes.h>

#include <array>
#include <memory>
#include <vector>

template <class T>
class DeviceVectorWrapper;

class ProcAxialCompensation : public Proc<float2, float2>
{
public:
    /// dims (depth, rows, cols). Extents below 1 are logged and thrown as zv::LogicError.
    explicit ProcAxialCompensation(const std::array<int, 3>& dims);
    ~ProcAxialCompensation() override;
    ProcAxialCompensation(const ProcAxialCompensation&) = delete;
    ProcAxialCompensation& operator=(const ProcAxialCompensation&) = delete;

    /// The factor of each plane, unshifted layout, as the constructor computes it: 1 in plane 0.
    static std::vector<float> factors(int depth);

private:
    void applyImpl(float2* out, const float2* in) const override;

    int m_depth;
    long long m_planeSize;
    std::unique_ptr<DeviceVectorWrapper<float>> m_factors;
};
