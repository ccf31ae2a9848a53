#pragma once

// Apodisation of a complex volume spectrum with a separable window: a radial cosine taper of the
// lateral frequencies times an axial cosine band. The window is computed once, on the host, at
// construction and kept on the device current then.
//
// apply(out, in): depth * rows * cols samples (device, unshifted layout); out[i] = in[i] *
// window[i]; out may be in.

#include <algochain/proc/Proc.h>

#include <cuda/GpuDefs.h>
#include <cuda/VectorTypes.h>

#include <array>
#include <memory>
#include <vector>

template <class T>
class DeviceVectorWrapper;

class ProcCylinderTukeyWindow : public Proc<float2, float2>
{
public:
    /// dims (depth, rows, cols); radius in lateral frequency steps; the axial band [zLow, zHigh)
    /// in signed axial frequency steps; tapers are fractions (0: hard edges).
    ProcCylinderTukeyWindow(const std::array<int, 3>& dims, double radius, int zLow, int zHigh, double radialTaper,
                            double axialTaper);
    ~ProcCylinderTukeyWindow() override;
    ProcCylinderTukeyWindow(const ProcCylinderTukeyWindow&) = delete;
    ProcCylinderTukeyWindow& operator=(const ProcCylinderTukeyWindow&) = delete;

    /// The window as the constructor computes it, (z, r, c) at (z * rows + r) * cols + c.
    static std::vector<float> window(const std::array<int, 3>& dims, double radius, int zLow, int zHigh,
                                     double radialTaper, double axialTaper);

    /// One sample times its window value, as the step computes it.
    ZV_GPU_INLINE static float2 windowed(const float2& z, float w) { return make_float2(z.x * w, z.y * w); }

    /// The window on the device, and its number of samples, for a step that applies it along
    /// with its own work.
    const float* weights() const;
    std::size_t count() const { return m_count; }

private:
    void applyImpl(float2* out, const float2* in) const override;

    std::size_t m_count;
    std::unique_ptr<DeviceVectorWrapper<float>> m_window;
};
