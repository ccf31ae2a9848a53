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

// ---- file access ------------------------------------------------------------------------------

bool VolumeBufferFrameBased::readPayload(std::int64_t offset, void* destination, long long bytes)
{
    file().flush();
    return volcodec::parallelRead(file(), offset, destination, bytes);
}

bool VolumeBufferFrameBased::readFrameAndCache(std::int64_t offset, float* target)
{
    const long long bytes = voxelCount() * static_cast<long long>(sizeof(float));
    // The file as it is now: a file cut short since loading fails here, before the cache is touched.
    const long long size = file().size();
    if (offset < 0 || size < 0 || offset > size || bytes > size - offset)
        return false;
    if (volcodec::parallelReadCopy(file(), offset, target, m_cache.get(), bytes))
        return true;
    m_cachedFrame = -1;
    return false;
}

std::iostream& VolumeBufferFrameBased::stream()
{
    if (!m_file)
        VB_THROW(2);
    return m_file->stream();
}

volcodec::FileStream& VolumeBufferFrameBased::file()
{
    if (!m_file)
        VB_THROW(2);
    return *m_file;
}

bool VolumeBufferFrameBased::streamGood() const
{
    return m_file && !m_file->stream().fail();
}

long long VolumeBufferFrameBased::fileSize()
{
    return m_readOnly ? m_fileSize : file().size();
}

bool VolumeBufferFrameBased::fits(std::int64_t offset, std::int64_t count, std::int64_t size)
{
    const long long end = fileSize();
    if (offset < 0 || count < 0 || size < 0 || offset > end)
        return false;
    // count × size compared by division: both come from outside and may overflow together.
    return size == 0 || count <= (end - offset) / size;
}

void VolumeBufferFrameBased::requireFits(std::int64_t offset, std::int64_t count, std::int64_t size)
{
    if (!fits(offset, count, size)) {
        logger()->debug("{}:{} {} × {} bytes do not fit after offset {}", ZV_HERE, count, size, offset);
        VB_THROW(7);
    }
}
