/*
 * Keeps the geometry and optics of a volume twice, as members and as fixed annotations, and
 * supplies the arithmetic shared by the codecs. setParameters and setIORShift write both copies
 * together, and copyAnnotations refreshes only the shift member. Codecs supply get, on which
 * minMax relies; voxelCount, roiSize and crop define how a frame and a box within it are laid out.
 * Frames are stored with x running fastest, then y, then z.
 */
#include "volcodec/VolumeBuffer.h"

#include "LogAndThrow.h"
#include "VolCodecLog.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

// Only the instruments whose calibration is on record are listed; a serial missing from the
// table reads as a filter of 0, 0, 0, as the rows of zeros do.
const std::map<std::string, std::array<double, 3>> VolumeBuffer::zvHoloFilters_{
    {"0F-07-0E-05-00-00-00-01", {26, -79, 16}},
    {"0F-07-1B-05-00-00-00-02", {45, 119, 40}},
    {"0F-0A-15-11-00-00-00-07", {0, 0, 0}},
    {"10-01-11-00-00-00-00-75", {81, -1, 0}},
};

// A new buffer is read-only and has no voxels: voxelCount stays 0 until sizes are set or read from
// a file.
VolumeBuffer::VolumeBuffer(int version)
    : m_readOnly(true), m_dimX(0), m_dimY(0), m_dimZ(0), m_pX(0), m_pY(0), m_pZ(0), m_holoDimX(0), m_holoDimY(0),
      m_holoBPX(0), m_holoBPY(0), m_holoBPR(0), m_holoPX(0), m_holoPY(0), m_holoMagn(1.0), m_holoBkgNm(1.0),
      m_holoWL(0), m_holoFFCX(0), m_holoFFCY(0), m_holoFFR(0), m_iorShift(0), m_requestedIORShift(0),
      m_formatVersion(version)
{
}

VolumeBuffer::VolumeBuffer(const VolumeBuffer& other) = default;

VolumeBuffer& VolumeBuffer::operator=(const VolumeBuffer& other) = default;

VolumeBuffer::~VolumeBuffer() = default;

// Values pass through the getters, not the members, so for a source of format version 3 or lower
// the filter values come from the calibration table.
void VolumeBuffer::setParameters(VolumeBuffer& other)
{
    setParameters(other.dimX(), other.dimY(), other.dimZ(), other.pX(), other.pY(), other.pZ(), other.holoDimX(),
                  other.holoDimY(), other.holoBPX(), other.holoBPY(), other.holoBPR(), other.holoPX(), other.holoPY(),
                  other.holoMagn(), other.holoBkgNm(), other.holoWL(), other.holoFFCX(), other.holoFFCY(),
                  other.holoFFR(), other.acqTime(), other.microscopeSerial());
}

// Each value that has an annotation must be set in both places here, or the index and the getters
// would disagree.
void VolumeBuffer::setParameters(int dimX, int dimY, int dimZ, double pX, double pY, double pZ, int holoDimX,
                                 int holoDimY, double holoBPX, double holoBPY, int holoBPR, double holoPX,
                                 double holoPY, double holoMagn, double holoBkgNm, double holoWL, double holoFFCX,
                                 double holoFFCY, double holoFFR, const std::string& acqTime,
                                 const std::string& microscopeSerial)
{
    AnnotationIndex& index = m_annotations;
    m_dimX = dimX;
    index.setFixedIntAnnot("X size", dimX);
    m_dimY = dimY;
    index.setFixedIntAnnot("Y size", dimY);
    m_dimZ = dimZ;
    index.setFixedIntAnnot("Z size", dimZ);
    m_pX = pX;
    index.setFixedFloatAnnot("X resolution", pX);
    m_pY = pY;
    index.setFixedFloatAnnot("Y resolution", pY);
    m_pZ = pZ;
    index.setFixedFloatAnnot("Z resolution", pZ);
    m_holoDimX = holoDimX;
    index.setFixedIntAnnot("hologram width", holoDimX);
    m_holoDimY = holoDimY;
    index.setFixedIntAnnot("hologram height", holoDimY);
    m_holoBPX = holoBPX;
    index.setFixedFloatAnnot("bandpass center x", holoBPX);
    m_holoBPY = holoBPY;
    index.setFixedFloatAnnot("bandpass center y", holoBPY);
    m_holoBPR = holoBPR;
    index.setFixedIntAnnot("bandpass radius", holoBPR);
    m_holoPX = holoPX;
    index.setFixedFloatAnnot("camera pixel width", holoPX);
    m_holoPY = holoPY;
    index.setFixedFloatAnnot("camera pixel height", holoPY);
    m_holoMagn = holoMagn;
    index.setFixedFloatAnnot("magnification", holoMagn);
    m_holoBkgNm = holoBkgNm;
    index.setFixedFloatAnnot("mounting medium IOR", holoBkgNm);
    m_holoWL = holoWL;
    index.setFixedFloatAnnot("wavelength", holoWL);
    // The shift is not a parameter; the buffer's present value is written again so that the index
    // matches m_iorShift.
    index.setFixedFloatAnnot("Shifted RI Value", static_cast<double>(m_iorShift));
    // The three filter values go to members only: they have no fixed annotation key.
    m_holoFFCX = holoFFCX;
    m_holoFFCY = holoFFCY;
    m_holoFFR = holoFFR;
    index.setFixedStringAnnot("Acquisition time", acqTime);
    index.setFixedStringAnnot("Microscope", microscopeSerial);
    index.setChanged(true);
}

// Shifts add up: with 0.01 already recorded, a call with 0.02 stores a total of 0.03, while
// m_requestedIORShift keeps just the 0.02. A missing annotation counts as 0.
void VolumeBuffer::setIORShift(float shift)
{
    float previous = 0;
    try {
        previous = static_cast<float>(m_annotations.annotFloat("Shifted RI Value"));
    } catch (AnnotErr_t) {
        previous = 0;
    }
    const float total = previous + shift;
    volcodec::logger()->debug("{}:{} shift was {}, settting to {}", ZV_HERE, previous, total);
    m_iorShift = total;
    m_requestedIORShift = shift;
    m_annotations.setFixedFloatAnnot("Shifted RI Value", static_cast<double>(total));
}

// Reads the total from the annotations rather than from m_iorShift; without the annotation the
// shift is 0.
float VolumeBuffer::getAbsoluteIORShift()
{
    try {
        return static_cast<float>(m_annotations.annotFloat("Shifted RI Value"));
    } catch (AnnotErr_t) {
        return 0;
    }
}

// Decodes the whole frame into a temporary buffer, since the empty box means the full volume. When
// get answers -1 the result is 0, 0, which a caller cannot tell from a frame of zeros.
std::pair<float, float> VolumeBuffer::minMax(int index)
{
    const long long count = voxelCount();
    const auto buffer = std::make_unique<float[]>(static_cast<std::size_t>(count));
    if (get(index, buffer.get(), {}) == -1)
        return {0.0f, 0.0f};
    return minMax3D(buffer.get(), count);
}

// Only format versions above 3 use the stored value. Older ones look up the microscope serial, and
// element picks 0 for center x, 1 for center y or 2 for the radius.
double VolumeBuffer::holoFilter(std::size_t element, double stored) const
{
    if (m_formatVersion > 3)
        return stored;
    const auto row = zvHoloFilters_.find(microscopeSerial());
    return row == zvHoloFilters_.end() ? 0.0 : row->second[element];
}

double VolumeBuffer::holoFFCX() const
{
    return holoFilter(0, m_holoFFCX);
}

double VolumeBuffer::holoFFCY() const
{
    return holoFilter(1, m_holoFFCY);
}

double VolumeBuffer::holoFFR() const
{
    return holoFilter(2, m_holoFFR);
}

const std::string& VolumeBuffer::acqTime() const
{
    return m_annotations.annotString("Acquisition time");
}

const std::string& VolumeBuffer::microscopeSerial() const
{
    return m_annotations.annotString("Microscope");
}

void VolumeBuffer::copyAnnotations(const AnnotationIndex& other)
{
    m_annotations = other;
    // The member must follow the replaced index; the sizes and optics members keep their values.
    m_iorShift = static_cast<float>(m_annotations.annotFloat("Shifted RI Value"));
}

long long VolumeBuffer::voxelCount() const
{
    return voxelCount(m_dimX, m_dimY, m_dimZ);
}

long long VolumeBuffer::voxelCount(int dimX, int dimY, int dimZ)
{
    if (dimX <= 0 || dimY <= 0 || dimZ <= 0)
        return 0;
    // Sizes read from a file may be anything: the product saturates instead of overflowing.
    const long long plane = static_cast<long long>(dimX) * dimY;
    return plane > std::numeric_limits<long long>::max() / dimZ ? std::numeric_limits<long long>::max() : plane * dimZ;
}

// A box is {z, y, x, size z, size y, size x}. In a volume 48 deep and 512 square, {10, 0, 0, 5,
// 512, 512} passes, as 10 + 5 <= 48, and gives 1310720 voxels. An empty vector means the whole
// volume, and a size of 0 is accepted.
long long VolumeBuffer::roiSize(const std::vector<int>& roi) const
{
    if (roi.empty())
        return voxelCount();
    // The parameters are long long so that start + size cannot overflow for large int values.
    const auto inside = [](long long start, long long size, long long dim) {
        return start >= 0 && size >= 0 && start + size <= dim;
    };
    if (roi.size() != 6 || !inside(roi[0], roi[3], m_dimZ) || !inside(roi[1], roi[4], m_dimY)
        || !inside(roi[2], roi[5], m_dimX)) {
        volcodec::logger()->debug("{}:{} box outside the volume", ZV_HERE);
        VB_THROW(6);
    }
    return static_cast<long long>(roi[3]) * roi[4] * roi[5];
}

void VolumeBuffer::crop(float* destination, const float* source, const std::vector<int>& roi)
{
    const long long count = voxelCount();
    if (roi.empty()) {
        if (destination != source && count > 0)
            std::memcpy(destination, source, static_cast<std::size_t>(count) * sizeof(float));
        return;
    }
    // Called for its check alone: it throws on a bad box before any voxel is copied.
    roiSize(roi);
    std::unique_ptr<float[]> scratch;
    // Cropping in place goes through a copy, because source and target rows can overlap and memcpy
    // does not allow that. Buffers that overlap only partly are not detected.
    if (destination == source) {
        scratch = std::make_unique<float[]>(static_cast<std::size_t>(count));
        std::memcpy(scratch.get(), source, static_cast<std::size_t>(count) * sizeof(float));
        source = scratch.get();
    }
    const int z0 = roi[0], y0 = roi[1], x0 = roi[2], nz = roi[3], ny = roi[4], nx = roi[5];
    const std::size_t rowBytes = static_cast<std::size_t>(nx) * sizeof(float);
    float* out = destination;
    for (int z = z0; z < z0 + nz; ++z) {
        for (int y = y0; y < y0 + ny; ++y) {
            // With 512 by 512 planes, z = 2, y = 3 and x0 = 4 start at (2 × 512 + 3) × 512 + 4 =
            // 525828. Rows are packed without gaps in the destination.
            std::memcpy(out, source + (static_cast<long long>(z) * m_dimY + y) * m_dimX + x0, rowBytes);
            out += nx;
        }
    }
}

// Gives bytes per voxel: exact for the raw types, estimates for the compressed ones, whose size
// depends on the data. An unlisted type throws, so no path leaves without a value.
double VolumeBuffer::projectedFrameVoxelSize(VBTYPE type)
{
    switch (type) {
    case VBTYPE_RAW_FLOAT:
        return 4.0;
    case VBTYPE_RAW_U16:
        return 2.0;
    case VBTYPE_MPEG1X:
        return 0.45;
    case VBTYPE_DEFLATE:
        return 1.2;
    default:
        volcodec::logAndThrow(zv::logger::located(ZV_HERE, "Unexpected type"), "Unexpected type", spdlog::level::err);
    }
}

// The shift is subtracted, so a positive one lowers the values. Zero returns early and leaves the
// data untouched.
void VolumeBuffer::shiftIOR(float* data, long long count, float shift)
{
    if (shift == 0)
        return;
    volcodec::logger()->trace("{}:{} Volume Buffer applyIOR final  ={}", ZV_HERE, shift);
#pragma omp simd
    for (long long i = 0; i < count; ++i)
        data[i] -= shift;
}

std::pair<float, float> VolumeBuffer::minMax3D(const float* data, long long count)
{
    volcodec::logger()->debug("{}:{} ", ZV_HERE);
    // With no data the range is inverted, min above max, which callers can recognise as empty.
    if (count <= 0)
        return {1e10f, -1e10f};
    float smallest = data[0];
    float largest = data[0];
#pragma omp simd reduction(min : smallest) reduction(max : largest)
    for (long long i = 1; i < count; ++i) {
        smallest = std::min(smallest, data[i]);
        largest = std::max(largest, data[i]);
    }
    return {smallest, largest};
}
