#pragma once

// Rytov fields of one hologram set in, the refractive-index volume and its imaginary part out.
// Each call drops the unreliable fields (RytovOutlierFilter), transforms every kept field, pulls
// the configured parasitic peak out of its spectrum, adds it into one volume spectrum on the
// Ewald cap of its illumination, transforms the sum back into the scattering potential and turns
// that into the two index volumes with their annotations. Buffers and steps are made once, in
// the constructor; a call allocates only the two host volumes, and not even those when the
// volumes of an earlier call were handed back (recycle). A set with no field kept gives volumes
// of NaN marked as failed. One call at a time per chain.
//
// The transform and the peak's removal need nothing but the field itself, so they may be done
// ahead of the call, on threads that would otherwise wait for the last fields of the set
// (expectFields, prepareAhead): the call then only adds those fields in, with the same result.
// Each position prepared ahead gets a device buffer of its own the first time, kept from then on.
// The sum is begun there too: the fields prepared from the first position on, without a gap, are
// added into the volume spectrum in their order, as if the call kept them all. A call that keeps
// each of them goes on from that sum; any other starts again. Either way each voxel receives the
// fields in their order, so the volumes are the same bits.

#include <algochain/procchain/ProcChainCuda.h>
#include <algochain/procchain/RytovOutlierFilter.h>
#include <algochain/procchain/VolumeSpares.h>

#include <definitions/algorithm/ReconstructionData.h>
#include <definitions/algorithm/ReconstructionSettings.h>

#include <array>
#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace zv::algochain {

class ProcChainCudaBackPropagate
    : public ProcChainCuda<std::tuple<framedata::RIVol, framedata::ImagRIVol>, std::list<framedata::RytovField>>
{
public:
    using Fields = std::list<framedata::RytovField>;
    using Volumes = std::tuple<framedata::RIVol, framedata::ImagRIVol>;

    /// Non-square fields or target y != x: zv::LogicError (logged), no chain is built. A call
    /// with an empty list throws zv::InvalidArgument "List of holograms is empty"; a field of
    /// another size than the configured one is refused (zv::LogicError) before anything is copied.
    ProcChainCudaBackPropagate(const ReconstructionSettings& settings, const ReconstructionData& data);
    ~ProcChainCudaBackPropagate() override;

    /// Keeps the elements of earlier volumes that no other frame shares (they are taken out of
    /// them) for the host volumes of the next call: pages already mapped are filled at once, where
    /// fresh ones are first faulted in and old ones given back to the system. Volumes of another
    /// extents, or shared, are left as they are.
    void recycle(Volumes& previous);

    /// Forgets what was prepared ahead and makes room for the next call's first `count` fields
    /// (as many as fit in 256 MB of device memory); from the thread that makes the calls, before
    /// any prepareAhead for that call.
    void expectFields(std::size_t count);
    /// Transforms the field that will stand at `position` in the next call's list and takes out
    /// its parasitic peak, as the call would, with the steps of `worker` (below the hardware
    /// thread count), so that the call only adds it in, if the list it gets holds the same
    /// elements with the same carrier at that position. A position or worker out of range, or a
    /// field the call would refuse, is left to the call. It then adds to the sum begun ahead what
    /// there is to add. A position is prepared once per call: a second field for it is left to
    /// the call. Any thread, one call per worker and per position at a time, never beside a call
    /// of the chain or expectFields.
    void prepareAhead(std::size_t position, std::size_t worker, const framedata::RytovField& field);

private:
    struct Ahead;

    Body cudaConfigure() override;
    std::vector<bool> filterOutliers(const Fields& fields, double rytovPixelSize) const;

    std::array<int, 3> m_targetDims; ///< z, y, x
    int m_rytovHeight;
    int m_rytovWidth;
    double m_holoToRytovRatio;
    double m_apodization;
    std::array<double, 3> m_fourierFilter;
    double m_fourierFilterApod;
    double m_bandpassRadius;
    double m_mediumIndex;
    std::string m_mediumName;
    double m_wavelength;
    double m_magnification;
    double m_cameraPixelHeight;
    double m_voxelDepth;
    int m_minUnwrappedHolograms;
    RytovOutlierFilterSettings m_outliers;
    VolumeSpares m_spares;
    std::shared_ptr<Ahead> m_ahead;
};

} // namespace zv::algochain
