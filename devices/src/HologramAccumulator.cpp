/*
 * Collects holograms of equal size and joins their pixels into one contiguous stack. The first
 * accepted hologram fixes the size until clear() empties the set, and add() logs and drops what
 * does not fit, which lets getStack() copy without further checks.
 */
#include "devices/HologramAccumulator.h"

#include <logging/Logger.h>

#include <cstring>

namespace zv {

namespace {

// Widens before multiplying: 50000x50000 is 2,500,000,000, beyond a 32-bit int.
std::size_t planeSize(const framedata::Hologram::Dimensions& dims)
{
    return static_cast<std::size_t>(dims[0]) * static_cast<std::size_t>(dims[1]);
}

} // namespace

HologramAccumulator::HologramAccumulator(QObject* parent)
    : QObject(parent), m_holograms(std::make_unique<std::vector<framedata::Hologram>>())
{
}

HologramAccumulator::~HologramAccumulator() = default;

void HologramAccumulator::add(const framedata::Hologram& hologram)
{
    const auto& dims = hologram.dims();
    // getStack copies one plane of the first hologram's size out of every hologram: a frame of
    // any other size, or one without its pixels, would be read out of bounds.
    if (dims[0] < 0 || dims[1] < 0 || (planeSize(dims) > 0 && hologram.data() == nullptr)) {
        logger::getLogger("Devices")->error("{}:{} Hologram refused: {}x{} without pixels", ZV_HERE, dims[0], dims[1]);
        return;
    }
    if (!m_holograms->empty() && m_holograms->front().dims() != dims) {
        const auto& first = m_holograms->front().dims();
        logger::getLogger("Devices")->error("{}:{} Hologram refused: {}x{} in a set of {}x{} holograms", ZV_HERE,
                                            dims[0], dims[1], first[0], first[1]);
        return;
    }
    m_holograms->push_back(hologram);
}

void HologramAccumulator::clear()
{
    m_holograms->clear();
}

std::size_t HologramAccumulator::size() const
{
    return m_holograms->size();
}

// The set is left as it was. Three holograms of 4x5 give a plane of 20 bytes and a buffer of 60,
// the third starting at offset 40.
framedata::HoloStack HologramAccumulator::getStack() const
{
    if (m_holograms->empty())
        return framedata::HoloStack();
    const framedata::Hologram& first = m_holograms->front();
    const auto& dims = first.dims();
    const std::size_t plane = planeSize(dims);
    const std::size_t count = m_holograms->size();
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(plane * count);
    // Empty planes may have null pixels, which memcpy must not be given even for zero bytes.
    if (plane > 0) {
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(buffer.get() + i * plane, (*m_holograms)[i].data(), plane);
    }
    // The count becomes the leading dimension; annotations come from the first hologram alone.
    return framedata::HoloStack({static_cast<int>(count), dims[0], dims[1]}, std::move(buffer), first.annotations());
}

} // namespace zv
