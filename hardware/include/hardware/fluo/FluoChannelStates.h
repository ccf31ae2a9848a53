#pragma once

// What the LED light source last confirmed about its three LED channels A, B and C, and the
// readers of its two reply lines (the status line and the channel-off report).
//
// Threads: the serial device's worker writes the confirmed states while the device thread reads
// them for the next command, so the array is guarded by its own lock.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace zv::devices {

struct FluoChannelState
{
    bool selected = false;
    std::int32_t intensity = 0;

    bool operator==(const FluoChannelState&) const = default;
};

using FluoChannelStateArray = std::array<FluoChannelState, 3>;

class FluoChannelStates
{
public:
    FluoChannelStateArray get() const;
    void set(const FluoChannelStateArray& states);

private:
    mutable std::mutex m_mutex;
    FluoChannelStateArray m_states{};
};

/// The three channels of a status line ("CSS" then A, B, C: letter, S/X, N/F, 000..199); none when
/// the line is anything else.
std::optional<FluoChannelStateArray> parseFluoStatusLine(const std::string& line);
/// The channel letter of a channel-off report ("C", letter, three digits, "F"); none otherwise.
std::optional<char> parseFluoChannelOffReport(const std::string& line);
/// The set command for three channel states: "CSS", then per channel the letter, S or X, "F" and
/// the intensity with at least three digits.
std::string fluoSelectCommand(const FluoChannelStateArray& states);

} // namespace zv::devices
