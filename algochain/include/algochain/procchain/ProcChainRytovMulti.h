#pragma once

// Raw holograms (one per illumination) to Rytov fields on the GPU: each hologram is transformed,
// its carrier found, its fringe quality measured, demodulated into a rytovDimX x rytovDimY
// field and split into amplitude and phase; the phases of a chunk are unwrapped together; piston
// and tilts are fitted and removed, the amplitude is divided by its fitted Gaussian, and the
// field log(amplitude / Gaussian) + i phase comes back to the host with its annotation.
//
// The chain holds gpuBuffers hologram slots on the device, allocated once from its own pool, and
// pushes the set through them, so the device memory of the holograms does not grow with the set;
// only every holoSteps-th hologram is processed. The holograms are processed side by side, one
// per worker thread of a pool made for the run (one worker per hardware thread), each worker with
// its own steps, field planes and work buffers, its work kept on its thread; a worker holds a
// slot from its hologram's upload until the field is split into its planes, so the slots bound
// device memory, not the number of workers. The fields come back in hologram order, and of
// several failing holograms the first one's error is thrown. Each run first makes zv::Cuda's
// device current on the calling thread. A run on a stack stores the stack's annotations, which
// later plane runs attach to their fields. One run at a time; the object is used by one thread
// at a time.

#include <algochain/procchain/ProcChainRytovMultiChunks.h>

#include <cuda/VectorTypes.h>
#include <framestore/FrameKinds.h>
#include <planedata/PlaneData.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <vector>

namespace zv::algochain {

class ProcChainRytovMulti
{
public:
    using Field = zv::framedata::FrameData<float2, 2, zv::FrameDataType::RytovField, zv::annotations::RytovField>;
    using Fields = std::list<Field>;
    using HoloStack =
        zv::framedata::FrameData3D<unsigned char, zv::FrameDataType::HologramStack, zv::annotations::HoloStack>;

    /// Work for the workers that find no hologram left while others still process theirs (the
    /// last holograms of a run leave most of them idle), on the fields already finished. `begin`
    /// gets the number of fields of the run on the calling thread before any hologram is
    /// processed; `field` gets a finished field, its position in the run's result and the worker's
    /// number (below the hardware thread count), on that worker under a serial execution, once per
    /// field at most and never after the run returns. Whatever either throws is dropped (after a
    /// failed `begin`, no field is handed over): the work is only done ahead of the work that needs
    /// it. Either may be empty.
    struct IdleWork
    {
        std::function<void(std::size_t count)> begin;
        std::function<void(std::size_t position, std::size_t worker, const Field& field)> field;
    };

    /// gpuBuffers: hologram slots on the device (the largest chunk); holoSteps: the stride through
    /// the set; both at least 1, else zv::LogicError (logged) before anything is allocated.
    /// maxWrappedPixels has no effect. Field extents larger than the hologram's are refused by
    /// the demodulation (zv::LogicError).
    ProcChainRytovMulti(std::uint8_t gpuBuffers, std::uint8_t holoSteps, int holoDimX, int holoDimY, int rytovDimX,
                        int rytovDimY, float apodization, int maxWrappedPixels);
    ~ProcChainRytovMulti();
    ProcChainRytovMulti(const ProcChainRytovMulti&) = delete;
    ProcChainRytovMulti& operator=(const ProcChainRytovMulti&) = delete;

    /// The fields of every processed hologram of the stack, in index order; the band-pass is the
    /// stack's. A stack whose planes do not hold holoDimX * holoDimY pixels is refused
    /// (zv::LogicError, logged) before anything is copied. GPU failures arrive as
    /// ProcessingFatalError.
    Fields run(const HoloStack& stack, const IdleWork& idle = {});
    /// The same for separate planes with the band-pass (coordI, coordJ, radius); every plane is
    /// checked before anything is copied.
    Fields run(const std::vector<zv::PlaneData<unsigned char>>& holograms, const std::array<double, 3>& bandpass,
               const IdleWork& idle = {});

    /// Keeps the elements of earlier fields for the fields of the next run, taken out of those
    /// fields that hold this chain's extents and that no other frame shares; the others are left
    /// as they are. Pages already mapped are filled at once, where fresh ones are first faulted in
    /// and old ones given back to the system. At most as many as the last run made are kept, and
    /// a run gives back those it did not use.
    void recycle(Fields& previous);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zv::algochain
