/*
 * Stores the volume parameters and keeps the voxel cache sized to match. The setters hold m_mutex
 * while they pass the values to the VolumeBuffer base. The long form first checks the dimensions
 * and finally calls allocateCache, which takes no lock itself and relies on its caller for that.
 */
#include "volcodec/VolumeBufferFrameBased.h"

#include "BinaryIo.h"
#include "FileStream.h"
#include "LogAndThrow.h"
#include "ParallelCopy.h"
#include "Quantize.h"
#include "VolCodecLog.h"
#include "VolumeBufferFrameBasedFormat.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <limits>
#include <new>

using volcodec::logger;
namespace io = volcodec::io;
using volcodec::frame_based::MAX_VOXELS;

// ---- parameters -------------------------------------------------------------------------------

void VolumeBufferFrameBased::setParameters(VolumeBuffer& other)
{
    std::lock_guard lock(m_mutex);
    VolumeBuffer::setParameters(other);
}

void VolumeBufferFrameBased::setParameters(int dimX, int dimY, int dimZ, double pX, double pY, double pZ, int holoDimX,
                                           int holoDimY, double holoBPX, double holoBPY, int holoBPR, double holoPX,
                                           double holoPY, double holoMagn, double holoBkgNm, double holoWL,
                                           double holoFFCX, double holoFFCY, double holoFFR, const std::string& acqTime,
                                           const std::string& microscopeSerial)
{
    std::lock_guard lock(m_mutex);
    // The sign tests come first, so voxelCount gets no negative dimension here. Zero is accepted
    // and means an empty volume. A refusal leaves the old parameters and cache untouched.
    if (dimX < 0 || dimY < 0 || dimZ < 0 || holoDimX < 0 || holoDimY < 0 || voxelCount(dimX, dimY, dimZ) > MAX_VOXELS) {
        logger()->error("{}:{} volume dimensions refused: ({},{},{}{}", ZV_HERE, dimX, dimY, dimZ, ").");
        VB_THROW(6);
    }
    VolumeBuffer::setParameters(dimX, dimY, dimZ, pX, pY, pZ, holoDimX, holoDimY, holoBPX, holoBPY, holoBPR, holoPX,
                                holoPY, holoMagn, holoBkgNm, holoWL, holoFFCX, holoFFCY, holoFFR, acqTime,
                                microscopeSerial);
    // Must follow the base call, because the cache is sized from the stored dimensions.
    allocateCache();
}

void VolumeBufferFrameBased::allocateCache()
{
    const long long count = voxelCount();
    m_cache.reset(count > 0 ? new (std::nothrow) float[static_cast<std::size_t>(count)] : nullptr);
    // The old array is gone, so no frame number may still point at the cache; the new floats are
    // uninitialised.
    m_cachedFrame = -1;
    // Tells a failed nothrow allocation from the intended null of an empty volume.
    if (count > 0 && !m_cache)
        VB_THROW(6);
}

void VolumeBufferFrameBased::setIORShift(float shift)
{
    std::lock_guard lock(m_mutex);
    VolumeBuffer::setIORShift(shift);
}
