/*
 * Manages the life of a volume file: loadFromFile opens one for reading, reset creates one for
 * writing, and the destructor writes the index of a file that was being written. Loading reads
 * version, header and index, then brings the annotations in line with the header. After loading
 * the buffer is read-only, which also keeps the destructor from writing.
 */
#include "volcodec/VolumeBufferFrameBased.h"

#include "BinaryIo.h"
#include "FileStream.h"
#include "LogAndThrow.h"
#include "ParallelCopy.h"
#include "Quantize.h"
#include "VolCodecLog.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <limits>
#include <new>

using volcodec::logger;
namespace io = volcodec::io;

// ---- life cycle -------------------------------------------------------------------------------

VolumeBufferFrameBased::VolumeBufferFrameBased(int version)
    : VolumeBuffer(version), m_cachedFrame(-1), m_fileSize(0), m_trailerStart(-1)
{
}

// The index is written only here in the shown life cycle, so a created file needs its buffer
// destroyed normally. Exceptions are logged, since one leaving a destructor would end the program.
VolumeBufferFrameBased::~VolumeBufferFrameBased()
{
    if (m_readOnly || !m_file)
        return;
    try {
        writeIndex();
    } catch (const std::exception& e) {
        logger()->error("{}:{} index of \"{}\" not written: {}", ZV_HERE, m_filename.string(), e.what());
    }
}

void VolumeBufferFrameBased::loadFromFile(const std::filesystem::path& path)
{
    m_file = volcodec::FileStream::open(path, volcodec::FileStream::Mode::Read);
    if (!m_file) {
        logger()->debug("{}:{} Couldn't open the file", ZV_HERE);
        VB_THROW(2);
    }
    m_fileSize = m_file->size();
    // The order matters: the version decides which fields the header has.
    readVersion();
    readHeader();
    readIndex();

    std::string listing = "Annotations:";
    for (const auto& [key, value] : m_annotations.annotInt())
        listing += fmt::format("\n{} : {}", key, value);
    for (const auto& [key, value] : m_annotations.annotFloat())
        listing += fmt::format("\n{} : {}", key, value);
    for (const auto& [key, value] : m_annotations.annotString())
        listing += fmt::format("\n{} : {}", key, value);
    logger()->debug("{}:{} {}", ZV_HERE, listing);

    // Runs after readIndex so that header values win over annotations of the same name. The
    // listing above is made earlier and shows them as read from the file.
    mirrorHeader();
    m_iorShift = static_cast<float>(m_annotations.annotFloat("Shifted RI Value"));
    m_filename = path;
    m_readOnly = true;
}

void VolumeBufferFrameBased::mirrorHeader()
{
    m_annotations.setFixedIntAnnot("X size", m_dimX);
    m_annotations.setFixedIntAnnot("Y size", m_dimY);
    m_annotations.setFixedIntAnnot("Z size", m_dimZ);
    m_annotations.setFixedFloatAnnot("X resolution", m_pX);
    m_annotations.setFixedFloatAnnot("Y resolution", m_pY);
    m_annotations.setFixedFloatAnnot("Z resolution", m_pZ);
    // Below version 3 only sizes and resolutions are mirrored; the optics annotations keep what
    // the index gave.
    if (m_formatVersion < 3)
        return;
    m_annotations.setFixedIntAnnot("hologram width", m_holoDimX);
    m_annotations.setFixedIntAnnot("hologram height", m_holoDimY);
    m_annotations.setFixedIntAnnot("bandpass radius", m_holoBPR);
    m_annotations.setFixedFloatAnnot("bandpass center x", m_holoBPX);
    m_annotations.setFixedFloatAnnot("bandpass center y", m_holoBPY);
    m_annotations.setFixedFloatAnnot("camera pixel width", m_holoPX);
    m_annotations.setFixedFloatAnnot("camera pixel height", m_holoPY);
    m_annotations.setFixedFloatAnnot("magnification", m_holoMagn);
    m_annotations.setFixedFloatAnnot("mounting medium IOR", m_holoBkgNm);
    m_annotations.setFixedFloatAnnot("wavelength", m_holoWL);
}

// setParameters must come first: without positive sizes this throws before the file is opened.
void VolumeBufferFrameBased::reset(const std::filesystem::path& path)
{
    std::lock_guard lock(m_mutex);
    if (m_dimX < 1 || m_dimY < 1 || m_dimZ < 1) {
        const std::string text = "Volume buffer parameters not initialized!";
        volcodec::logAndThrow(zv::logger::located(ZV_HERE, text), text, spdlog::level::debug);
    }
    m_file = volcodec::FileStream::open(path, volcodec::FileStream::Mode::Create);
    if (!m_file) {
        logger()->debug("{}:{} Couldn't open the file", ZV_HERE);
        VB_THROW(2);
    }
    m_readOnly = false;
    m_filename = path;
    // Frame records of an earlier file must go, or its offsets and cached frame would be taken for
    // the new one's. -1 marks no cached frame.
    m_times.clear();
    m_offsets.clear();
    m_holoOffsets.clear();
    m_status.clear();
    m_cachedFrame = -1;
    m_trailerStart = -1;
    // Comes last, as it needs the open file and the final parameters.
    writeHeader();
}
