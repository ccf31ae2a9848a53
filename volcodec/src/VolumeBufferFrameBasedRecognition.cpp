/*
 * Finds out which codec a file needs and loads it. smartLoad reads the version and type, has
 * makeCodec build the matching buffer and lets that buffer load the file. The type comes from the
 * extension, except for VOL files, where the signature and a type field in the header decide. The
 * two probing functions throw when the file cannot be opened, and smartLoad turns a VBException
 * into null.
 */
#include "volcodec/VolumeBufferFrameBased.h"

#include "volcodec/VolumeBufferDeflate.h"
#include "volcodec/VolumeBufferMPEG1.h"
#include "volcodec/VolumeBufferMPEG1X.h"
#include "volcodec/VolumeBufferMPEG4.h"
#include "volcodec/VolumeBufferRawFloat.h"
#include "volcodec/VolumeBufferRawU16.h"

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
using volcodec::frame_based::SIGNATURE;

namespace {

// Gives the extension without its dot, so "scan.vo1x" becomes "VO1X" and a name without an
// extension gives an empty string.
std::string upperExtension(const std::filesystem::path& path)
{
    std::string extension = path.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    // The lambda takes unsigned char because std::toupper is undefined for negative char values.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return extension;
}

// Returns null for a type that has no case here, even if fileType accepted its number; smartLoad
// reports that as a type it could not deduce.
std::unique_ptr<VolumeBufferFrameBased> makeCodec(VBTYPE type)
{
    switch (type) {
    case VBTYPE_RAW_FLOAT:
        return std::make_unique<VolumeBufferRawFloat>(4);
    case VBTYPE_RAW_U16:
        return std::make_unique<VolumeBufferRawU16>(4);
    case VBTYPE_MPEG1:
        return std::make_unique<VolumeBufferMPEG1>(4);
    case VBTYPE_MPEG1X:
        return std::make_unique<VolumeBufferMPEG1X>(4);
    case VBTYPE_MPEG4:
        return std::make_unique<VolumeBufferMPEG4>(4);
    case VBTYPE_DEFLATE:
        return std::make_unique<VolumeBufferDeflate>(4);
    default:
        return nullptr;
    }
}

} // namespace

// ---- recognition ------------------------------------------------------------------------------

std::unique_ptr<VolumeBufferFrameBased> VolumeBufferFrameBased::smartLoad(const std::filesystem::path& path)
{
    int version = 0;
    VBTYPE type = VBTYPE_UNKNOWN;
    try {
        version = fileFormatVersion(path);
        type = fileType(path);
    } catch (const VBException& e) {
        // A file that cannot be opened fails like any other load: null for the caller.
        logger()->error("{}:{} VolumeBuffer::smartLoader: could not open file \"{}\", error {}", ZV_HERE, path.string(),
                        e.code());
        return nullptr;
    }
    logger()->info("{}:{} VolumeBuffer::smartLoader: load file \"{}\", format version {}, type={}", ZV_HERE,
                   path.string(), version, static_cast<int>(type));
    auto buffer = makeCodec(type);
    if (!buffer) {
        logger()->error("{}:{} Volume buffer type could not be deduced", ZV_HERE);
        return nullptr;
    }
    // The buffer is owned locally until the load succeeds, so a load that throws destroys it and
    // the caller never gets a half-filled object.
    try {
        buffer->loadFromFile(path);
    } catch (const VBException& e) {
        logger()->error("{}:{} VolumeBuffer::smartLoader: could not open file \"{}\", error {}", ZV_HERE, path.string(),
                        e.code());
        return nullptr;
    }
    return buffer;
}

// Returns 0 when the file is too short for the signature or starts with other bytes, which
// fileType takes as the mark of a headerless VOL file. Throws code 2 if the file cannot be opened.
int VolumeBufferFrameBased::fileFormatVersion(const std::filesystem::path& path)
{
    const auto file = volcodec::FileStream::open(path, volcodec::FileStream::Mode::Read);
    if (!file)
        VB_THROW(2);
    std::array<char, 8> head{};
    if (!file->stream().read(head.data(), head.size()) || head != SIGNATURE)
        return 0;
    // The stream now stands just behind the 8 signature bytes, where the version is stored.
    std::int32_t version = 0;
    io::read(file->stream(), version);
    return version;
}

VBTYPE VolumeBufferFrameBased::fileType(const std::filesystem::path& path)
{
    // Read before the extension is looked at, so a file that cannot be opened throws whatever its
    // name is.
    const int version = fileFormatVersion(path);
    const std::string extension = upperExtension(path);
    if (extension == "VOF")
        return VBTYPE_RAW_FLOAT;
    if (extension == "VO1")
        return VBTYPE_MPEG1;
    if (extension == "VO1X")
        return VBTYPE_MPEG1X;
    if (extension == "VO4")
        return VBTYPE_MPEG4;
    if (extension != "VOL")
        return VBTYPE_UNKNOWN;
    // Without a signature there is no type field to read, and a VOL file is then taken as raw
    // 16-bit data.
    if (version == 0)
        return VBTYPE_RAW_U16;
    if (version < 0)
        VB_THROW(3);
    const auto file = volcodec::FileStream::open(path, volcodec::FileStream::Mode::Read);
    std::int32_t type = VBTYPE_UNKNOWN;
    // The type follows 8 signature bytes and 4 version bytes, hence offset 12. The range check
    // must come before the cast to VBTYPE: a stored 7 or -1 ends as VBTYPE_UNKNOWN, as does a file
    // that ends too early.
    if (!file || !file->stream().seekg(12) || !io::read(file->stream(), type) || type < 0 || type > 6)
        return VBTYPE_UNKNOWN;
    return static_cast<VBTYPE>(type);
}
