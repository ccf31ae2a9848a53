#pragma once

// Which holograms of a set the Rytov chain processes, and in which chunks: every stride-th
// hologram from index 0 (at least one), grouped into chunks of at most chunkSize indices.

#include <cstddef>
#include <vector>

namespace zv::algochain {

/// The arithmetic sequence start, start + step, start + 2 step, ...
class StepGenerator
{
public:
    StepGenerator(int step, int start);
    int operator()();

private:
    int m_current;
    int m_step;
};

/// The indices 0, stride, ..., (c - 1) * stride with c = max(1, nHolograms / stride), in chunks of
/// chunkSize (the last one shorter); none for nHolograms 0. chunkSize and stride must be at least
/// 1 (zv::LogicError, logged, otherwise).
std::vector<std::vector<std::size_t>> hologramProcessingChunks(int nHolograms, int chunkSize, int stride);

} // namespace zv::algochain
