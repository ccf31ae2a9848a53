/*
 * Answers questions about the frame index from memory, without touching the file. Each query takes
 * m_mutex, and the lists are returned by value, so a caller keeps a consistent snapshot while
 * other threads change the index. Queries for a single frame throw code 6 when the number is
 * outside the table.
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

// ---- queries ----------------------------------------------------------------------------------

int VolumeBufferFrameBased::nFrames()
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_times.size());
}

// Gives the frame whose voxels the cache holds, or -1 after the cache has been reallocated.
int VolumeBufferFrameBased::frameIndex()
{
    std::lock_guard lock(m_mutex);
    return m_cachedFrame;
}

bool VolumeBufferFrameBased::hasHolograms()
{
    std::lock_guard lock(m_mutex);
    // A negative offset marks a frame without a hologram, so offset 0 counts as present. An empty
    // table gives false.
    return std::any_of(m_holoOffsets.begin(), m_holoOffsets.end(), [](std::int64_t offset) { return offset >= 0; });
}

char VolumeBufferFrameBased::frameStatus(int frame)
{
    std::lock_guard lock(m_mutex);
    if (frame < 0 || frame >= static_cast<int>(m_status.size()))
        VB_THROW(6);
    return m_status[static_cast<std::size_t>(frame)];
}

std::vector<char> VolumeBufferFrameBased::framesStatus()
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

std::vector<std::uint8_t> VolumeBufferFrameBased::framesStored()
{
    std::lock_guard lock(m_mutex);
    std::vector<std::uint8_t> stored(m_offsets.size());
    // Turns offsets into flags: offsets {-1, 0, 4096} give {0, 1, 1}.
    std::transform(m_offsets.begin(), m_offsets.end(), stored.begin(),
                   [](std::int64_t offset) { return offset >= 0 ? 1 : 0; });
    return stored;
}

std::int64_t VolumeBufferFrameBased::frameTime(int frame)
{
    std::lock_guard lock(m_mutex);
    if (frame < 0 || frame >= static_cast<int>(m_times.size()))
        VB_THROW(6);
    return m_times[static_cast<std::size_t>(frame)];
}

std::vector<std::int64_t> VolumeBufferFrameBased::framesTime()
{
    std::lock_guard lock(m_mutex);
    return m_times;
}
