#pragma once

#include "volcodec/AnnotationIndex.h"
#include "volcodec/VBType.h"

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

/// Abstract base of the legacy volume-buffer file classes: volume size, voxel size, hologram
/// acquisition parameters, the accumulated refractive-index shift and the annotation table in
/// which every parameter is mirrored, plus the sample operations the codecs share.
///
/// Volumes are dimX × dimY × dimZ floats, x fastest, then y, then z. Voxel sizes and camera
/// pixel sizes are in metres. Takes no lock: the file class serialises access.
class VolumeBuffer
{
public:
    explicit VolumeBuffer(int version);
    VolumeBuffer(const VolumeBuffer& other);
    VolumeBuffer& operator=(const VolumeBuffer& other);
    virtual ~VolumeBuffer();

    /// Copies another buffer's parameters through the 21-value form.
    virtual void setParameters(VolumeBuffer& other);
    /// Sets every parameter and mirrors it in the annotation table; the table reports changed().
    virtual void setParameters(int dimX, int dimY, int dimZ, double pX, double pY, double pZ, int holoDimX,
                               int holoDimY, double holoBPX, double holoBPY, int holoBPR, double holoPX, double holoPY,
                               double holoMagn, double holoBkgNm, double holoWL, double holoFFCX, double holoFFCY,
                               double holoFFR, const std::string& acqTime, const std::string& microscopeSerial);
    /// Adds shift to the accumulated refractive-index shift ("Shifted RI Value").
    virtual void setIORShift(float shift);
    virtual float getAbsoluteIORShift();
    virtual bool hasFrame(unsigned long long index) = 0;
    virtual int put(const float* data, int time, int index) = 0;
    virtual int putHolo(const unsigned char* data, int count, int time, int index) = 0;
    /// -1 when the frame is not available.
    virtual int get(int index, float* destination, const std::vector<int>& roi) = 0;
    virtual int getHolograms(int index, unsigned char** out) = 0;
    /// (smallest, largest) value of a frame; (0, 0) when it cannot be read.
    virtual std::pair<float, float> minMax(int index);

    int dimX() const { return m_dimX; }
    int dimY() const { return m_dimY; }
    int dimZ() const { return m_dimZ; }
    double pX() const { return m_pX; }
    double pY() const { return m_pY; }
    double pZ() const { return m_pZ; }
    int holoDimX() const { return m_holoDimX; }
    int holoDimY() const { return m_holoDimY; }
    double holoBPX() const { return m_holoBPX; }
    double holoBPY() const { return m_holoBPY; }
    int holoBPR() const { return m_holoBPR; }
    double holoPX() const { return m_holoPX; }
    double holoPY() const { return m_holoPY; }
    double holoMagn() const { return m_holoMagn; }
    double holoBkgNm() const { return m_holoBkgNm; }
    double holoWL() const { return m_holoWL; }
    /// Hologram filter: stored in files of version 4, looked up by microscope for older ones.
    double holoFFCX() const;
    double holoFFCY() const;
    double holoFFR() const;
    const std::string& acqTime() const;
    const std::string& microscopeSerial() const;
    float requestedIORShift() const { return m_requestedIORShift; }
    int formatVersion() const { return m_formatVersion; }

    AnnotationIndex& annotations() { return m_annotations; }
    const AnnotationIndex& annotations() const { return m_annotations; }
    /// The table becomes a copy of other; the shift follows its "Shifted RI Value".
    void copyAnnotations(const AnnotationIndex& other);

    /// Copies the box roi = {z0, y0, x0, nz, ny, nx} of the volume at source to destination,
    /// packed; an empty roi copies the whole volume. Source and destination may be the same
    /// buffer. A box of another length or reaching outside the volume gives VBException 6.
    void crop(float* destination, const float* source, const std::vector<int>& roi);

    const std::filesystem::path& filename() const { return m_filename; }
    bool writeable() const { return !m_readOnly; }

    /// Expected stored bytes per voxel of a codec; zv::LogicError for the MPEG-1 and MPEG-4 ones.
    static double projectedFrameVoxelSize(VBTYPE type);

protected:
    /// Subtracts shift from count samples (nothing at all when shift is 0).
    static void shiftIOR(float* data, long long count, float shift);
    /// (first smallest, last largest) of count samples; (1e10, -1e10) when count is 0.
    static std::pair<float, float> minMax3D(const float* data, long long count);
    /// Number of samples of a box, after checking it against the volume (VBException 6).
    long long roiSize(const std::vector<int>& roi) const;
    long long voxelCount() const;
    /// dimX × dimY × dimZ without overflow (saturating); 0 when a size is below 1.
    static long long voxelCount(int dimX, int dimY, int dimZ);

    /// Hologram filter {centre x, centre y, radius} of the instruments of the older formats.
    static const std::map<std::string, std::array<double, 3>> zvHoloFilters_;

    bool m_readOnly;
    int m_dimX;
    int m_dimY;
    int m_dimZ;
    double m_pX;
    double m_pY;
    double m_pZ;
    int m_holoDimX;
    int m_holoDimY;
    double m_holoBPX;
    double m_holoBPY;
    int m_holoBPR;
    double m_holoPX;
    double m_holoPY;
    double m_holoMagn;
    double m_holoBkgNm;
    double m_holoWL;
    double m_holoFFCX;
    double m_holoFFCY;
    double m_holoFFR;
    float m_iorShift;
    float m_requestedIORShift;
    AnnotationIndex m_annotations;
    std::filesystem::path m_filename;
    int m_formatVersion;

private:
    double holoFilter(std::size_t element, double stored) const;
};
