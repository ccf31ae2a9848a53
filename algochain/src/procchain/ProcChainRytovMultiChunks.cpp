/*
 * Splits a series of nHolograms into lists of indices, up to chunkSize in a list and stride apart.
 * hologramProcessingChunks fixes the number and length of the lists, and a fresh StepGenerator per
 * list then counts out its indices.
 */
#include "algochain/procchain/ProcChainRytovMultiChunks.h"

#include "algochain/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <cmath>

namespace zv::algochain {

// Starts one step early because operator() adds before it returns: the first call gives start
// itself.
StepGenerator::StepGenerator(int step, int start) : m_current(start - step), m_step(step) {}

int StepGenerator::operator()()
{
    m_current += m_step;
    return m_current;
}

std::vector<std::vector<std::size_t>> hologramProcessingChunks(int nHolograms, int chunkSize, int stride)
{
    const auto logger = logger::getLogger("Algochain");
    logger->debug("{}:{} Chunks from {}, {}, {}", logger::sourceName(__FILE__), __LINE__, nHolograms, chunkSize,
                  stride);
    if (nHolograms <= 0)
        return {};
    if (chunkSize < 1 || stride < 1)
        logAndThrow<LogicError>(ZV_HERE, "Hologram chunks need a chunk size and a stride of at least 1");
    // Rounded down: 10 holograms with stride 3 give 3 indices (0, 3, 6), and 9 is left out. A
    // series shorter than the stride still gives index 0.
    int c = nHolograms / stride;
    if (c < 1)
        c = 1;
    const auto k = static_cast<std::size_t>(std::ceil(static_cast<float>(c) / static_cast<float>(chunkSize)));
    std::vector<std::vector<std::size_t>> chunks(k);
    for (std::size_t i = 0; i < k; ++i) {
        // For c = 10 and chunkSize = 4 the chunks hold 4, 4 and 2 entries; a remainder of 0 means
        // that the last one is full.
        const int remainder = c % chunkSize;
        const int entries = i + 1 < k ? chunkSize : (remainder == 0 ? chunkSize : remainder);
        const int start = chunkSize * stride * static_cast<int>(i);
        StepGenerator next(stride, start);
        chunks[i].reserve(static_cast<std::size_t>(entries));
        for (int e = 0; e < entries; ++e)
            chunks[i].push_back(static_cast<std::size_t>(next()));
        logger->debug("{}:{} Chunk {} with {} indices generated from {}, {}", logger::sourceName(__FILE__), __LINE__, i,
                      chunks[i].size(), stride, start);
    }
    return chunks;
}

} // namespace zv::algochain
