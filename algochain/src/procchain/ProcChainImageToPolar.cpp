/*
 * Finds the carrier of a hologram already on the device, demodulates it, and replaces the hologram
 * with the resulting phase while counting residues. The spectrum and the demodulated field share
 * one work plane, each step overwriting its input.
 */
#include "algochain/procchain/ProcChainImageToPolar.h"

#include <vector>

namespace zv::algochain {

namespace {

int asInt(std::size_t extent)
{
    return static_cast<int>(extent);
}

} // namespace

// The last residue argument uses a whole-number ratio: an output extent of 2048 for an input of
// 1024 gives 2 * 16 = 32.
ProcChainImageToPolar::ProcChainImageToPolar(const std::array<std::size_t, 2>& dims,
                                             const std::array<std::size_t, 2>& outDims)
    : m_count(dims[0] * dims[1]), m_fft(std::vector<int>{asInt(dims[0]), asInt(dims[1])}, ProcFFT::Forward, {0.0, 0.0}),
      m_detectCarrier(asInt(dims[0]), asInt(dims[1]), 64),
      m_demodulate(asInt(dims[0]), asInt(dims[1]), asInt(outDims[0]), asInt(outDims[1]), 0.0625f, deviceMem()),
      m_residues(asInt(outDims[0]), asInt(outDims[1]), asInt(outDims[0] / dims[0]) * 16),
      m_work(deviceMem().managedDeviceArray<float2>(m_count))
{
    init(configure());
}

ProcChainImageToPolar::~ProcChainImageToPolar() = default;

ProcChainImageToPolar::Body ProcChainImageToPolar::cudaConfigure()
{
    return [this](float* hologram, const std::array<double, 3>& window) { return analyse(hologram, window); };
}

std::tuple<int, int, int, float*> ProcChainImageToPolar::analyse(float* hologram, const std::array<double, 3>& window)
{
    // The input is read as one byte per pixel, although the same buffer later receives floats and
    // must have room for them.
    m_convert.apply(m_work, reinterpret_cast<const unsigned char*>(hologram), m_count, zv::memory_tag::device);
    m_fft.apply(m_work, m_work, 1.0f);
    int carrier[2] = {0, 0};
    m_detectCarrier.apply(carrier, m_work);
    m_demodulate.apply(m_work, m_work, window, std::array<int, 2>{carrier[0], carrier[1]});
    // The phase replaces the hologram: the caller's buffer is the only image this chain writes.
    std::tuple<std::vector<int>, std::vector<int>> residues;
    m_residues.applyToField(&residues, hologram, m_work);
    // Counts the entries of both residue lists together.
    const auto found = static_cast<int>(std::get<0>(residues).size() + std::get<1>(residues).size());
    // The returned pointer is the caller's own buffer, not a new allocation.
    return {carrier[0], carrier[1], found, hologram};
}

} // namespace zv::algochain
