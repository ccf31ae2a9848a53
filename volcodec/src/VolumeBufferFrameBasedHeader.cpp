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
using volcodec::frame_based::SIGNATURE;

// ---- header -----------------------------------------------------------------------------------

void VolumeBufferFrameBased::readVersion()
{
    auto& s = stream();
    s.clear();
    s.seekg(0);
    std::array<char, 8> head{};
    std::int32_t version = 0;
    if (s.read(head.data(), head.size()) && head == SIGNATURE)
        io::read(s, version);
    m_formatVersion = version;
    s.clear();
}

void VolumeBufferFrameBased::readHeader()
{
    auto& s = stream();
    if (m_formatVersion == 0) {
        s.seekg(0);
    } else {
        if (m_formatVersion < 1 || m_formatVersion > 4)
            VB_THROW(1);
        s.seekg(12);
        std::int32_t type = -1;
        io::read(s, type);
        if (type != fileType()) {
            logger()->debug("{}:{} File type does not corresponds with this filetype!", ZV_HERE);
            VB_THROW(3);
        }
        s.ignore(1);
    }
    std::int32_t dims[3] = {0, 0, 0};
    for (auto& dim : dims)
        io::read(s, dim);
    io::read(s, m_pX);
    io::read(s, m_pY);
    io::read(s, m_pZ);
    if (m_formatVersion >= 3) {
        io::read(s, m_holoDimX);
        io::read(s, m_holoDimY);
        io::read(s, m_holoBPX);
        io::read(s, m_holoBPY);
        io::read(s, m_holoBPR);
        io::read(s, m_holoPX);
        io::read(s, m_holoPY);
        io::read(s, m_holoMagn);
        io::read(s, m_holoBkgNm);
        io::read(s, m_holoWL);
        io::read(s, m_holoFFCX);
        io::read(s, m_holoFFCY);
        io::read(s, m_holoFFR);
        logger()->debug("{}:{} Hologram filter: ({},{},{}{}", ZV_HERE, m_holoFFCX, m_holoFFCY, m_holoFFR, ").");
    }
    if (!s) {
        logger()->debug("{}:{} header cut short", ZV_HERE);
        VB_THROW(7);
    }
    m_dimX = dims[0];
    m_dimY = dims[1];
    m_dimZ = dims[2];
    // Sizes come from outside: nothing is allocated from them before they are checked.
    if (m_dimX < 1 || m_dimY < 1 || m_dimZ < 1 || m_holoDimX < 0 || m_holoDimY < 0) {
        logger()->error("{}:{} Error loading volume file, volume dimensions are invalid: ({},{},{}{}", ZV_HERE, m_dimX,
                        m_dimY, m_dimZ, ").");
        VB_THROW(6);
    }
    if (voxelCount() > MAX_VOXELS) {
        logger()->error("{}:{} Error loading volume file, volume dimensions are too large: ({},{},{}{}", ZV_HERE,
                        m_dimX, m_dimY, m_dimZ, ").");
        VB_THROW(6);
    }
    allocateCache();
}

void VolumeBufferFrameBased::writeHeader()
{
    stream().seekp(0);
    appendToHeader();
    padHeader();
}

void VolumeBufferFrameBased::appendToHeader()
{
    auto& s = stream();
    if (m_formatVersion >= 1) {
        s.write(SIGNATURE.data(), SIGNATURE.size());
        io::write(s, static_cast<std::int32_t>(m_formatVersion));
        io::write(s, static_cast<std::int32_t>(fileType()));
        io::write(s, std::uint8_t{0});
    }
    io::write(s, static_cast<std::int32_t>(m_dimX));
    io::write(s, static_cast<std::int32_t>(m_dimY));
    io::write(s, static_cast<std::int32_t>(m_dimZ));
    io::write(s, m_pX);
    io::write(s, m_pY);
    io::write(s, m_pZ);
    if (m_formatVersion >= 3) {
        io::write(s, static_cast<std::int32_t>(m_holoDimX));
        io::write(s, static_cast<std::int32_t>(m_holoDimY));
        io::write(s, m_holoBPX);
        io::write(s, m_holoBPY);
        io::write(s, static_cast<std::int32_t>(m_holoBPR));
        io::write(s, m_holoPX);
        io::write(s, m_holoPY);
        io::write(s, m_holoMagn);
        io::write(s, m_holoBkgNm);
        io::write(s, m_holoWL);
        io::write(s, m_holoFFCX);
        io::write(s, m_holoFFCY);
        io::write(s, m_holoFFR);
    }
}

void VolumeBufferFrameBased::padHeader()
{
    auto& s = stream();
    const auto position = static_cast<long long>(s.tellp());
    io::zeros(s, HEADER_SIZE - position);
    if (!s)
        VB_THROW(2);
}
