#pragma once

// What the time line shows of one frame: its refractive-index state and which fluorescence
// channels it holds.

#include <definitions/fluo/FluoChannel.h>

#include <array>
#include <cstddef>
#include <stdexcept>

namespace zv::sarnikui {

/// One flag per fluorescence channel, in channel order, every channel present from the start
/// (false). A fixed table rather than a node map: the time line keeps one per frame.
class FluoChannelFlags
{
public:
    static constexpr std::size_t COUNT = 4;

    /// Checked: std::out_of_range for a value outside the four channels.
    bool& at(FluoChannel channel) { return m_flags.at(indexOf(channel)); }
    bool at(FluoChannel channel) const { return m_flags.at(indexOf(channel)); }
    bool contains(FluoChannel channel) const { return indexOf(channel) < COUNT; }
    bool any() const { return m_flags[0] || m_flags[1] || m_flags[2] || m_flags[3]; }

    bool operator==(const FluoChannelFlags& other) const { return m_flags == other.m_flags; }

private:
    static std::size_t indexOf(FluoChannel channel)
    {
        const int value = static_cast<int>(channel);
        return value >= 0 && value < static_cast<int>(COUNT) ? static_cast<std::size_t>(value) : COUNT;
    }

    std::array<bool, COUNT> m_flags{};
};

struct FrameMarks
{
    bool hasRiVolume = false;
    bool riFailed = false;
    /// No volume yet, but holograms to reconstruct it from.
    bool riPending = false;
    bool riWarning = false;
    FluoChannelFlags channelsPresent;

    bool operator==(const FrameMarks& other) const = default;
};

} // namespace zv::sarnikui
