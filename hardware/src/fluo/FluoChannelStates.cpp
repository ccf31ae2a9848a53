#include "hardware/fluo/FluoChannelStates.h"

#include <fmt/format.h>

#include <regex>

namespace zv::devices {

namespace {

// Short lines only: the serial layer caps a line, and both expressions are anchored.
const std::regex STATUS_LINE(
    "^CSS(?:A(S|X)(?:N|F)([01]\\d{2}))(?:B(S|X)(?:N|F)([01]\\d{2}))(?:C(S|X)(?:N|F)([01]\\d{2}))$");
const std::regex CHANNEL_OFF("C([A-Z])\\d{3}F");
constexpr std::size_t LONGEST_LINE = 64;

} // namespace

FluoChannelStateArray FluoChannelStates::get() const
{
    const std::lock_guard lock(m_mutex);
    return m_states;
}

void FluoChannelStates::set(const FluoChannelStateArray& states)
{
    const std::lock_guard lock(m_mutex);
    m_states = states;
}

std::optional<FluoChannelStateArray> parseFluoStatusLine(const std::string& line)
{
    std::smatch match;
    if (line.size() > LONGEST_LINE || !std::regex_match(line, match, STATUS_LINE))
        return std::nullopt;
    FluoChannelStateArray states;
    for (std::size_t channel = 0; channel < states.size(); ++channel) {
        states[channel].selected = match[1 + 2 * channel].str() == "S";
        states[channel].intensity = std::stoi(match[2 + 2 * channel].str());
    }
    return states;
}

std::optional<char> parseFluoChannelOffReport(const std::string& line)
{
    std::smatch match;
    if (line.size() > LONGEST_LINE || !std::regex_match(line, match, CHANNEL_OFF))
        return std::nullopt;
    return match[1].str()[0];
}

std::string fluoSelectCommand(const FluoChannelStateArray& states)
{
    std::string command = "CSS";
    const char letters[] = {'A', 'B', 'C'};
    for (std::size_t channel = 0; channel < states.size(); ++channel)
        command += fmt::format("{}{}F{:03}", letters[channel], states[channel].selected ? 'S' : 'X',
                               states[channel].intensity);
    return command;
}

} // namespace zv::devices
