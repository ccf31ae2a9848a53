#include "hardware/fluo/FluoTransactions.h"

#include "hardware/fluo/FluoCoolLEDSerial.h"

namespace zv::devices {

RetrieveChannels::RetrieveChannels(const FluoCoolLEDSerial& device, FluoChannelStates& states)
    : FluoStateTransaction(states), m_device(device)
{
}

TransactionResult RetrieveChannels::onReply(const std::string& line)
{
    const auto states = parseFluoStatusLine(line);
    if (!states)
        return TransactionResult::NotMine;
    m_states.set(*states);
    m_device.reportInitialised();
    return TransactionResult::Done;
}

SelectChannel::SelectChannel(FluoChannelStates& states, const FluoChannelStateArray& requested)
    : FluoStateTransaction(states), m_requested(requested)
{
}

TransactionResult SelectChannel::onReply(const std::string& line)
{
    const auto states = parseFluoStatusLine(line);
    if (!states || *states != m_requested)
        return TransactionResult::NotMine;
    m_states.set(m_requested);
    return TransactionResult::Done;
}

LEDSOff::LEDSOff(FluoChannelStates& states) : FluoStateTransaction(states) {}

std::string LEDSOff::command()
{
    // Read when written, not when queued: a selection queued ahead of this switch-off may be
    // confirmed in between, and the source then reports the newly selected channel off. A resend
    // starts the reports over.
    m_expected = m_states.get();
    m_letters.clear();
    const char letters[] = {'A', 'B', 'C'};
    for (std::size_t channel = 0; channel < m_expected.size(); ++channel) {
        if (m_expected[channel].selected)
            m_letters.push_back(letters[channel]);
    }
    m_reported = 0;
    return "CSF";
}

TransactionResult LEDSOff::onReply(const std::string& line)
{
    if (m_reported < m_letters.size()) {
        const auto letter = parseFluoChannelOffReport(line);
        if (!letter || *letter != m_letters[m_reported])
            return TransactionResult::NotMine;
        ++m_reported;
        return TransactionResult::Continue;
    }
    const auto states = parseFluoStatusLine(line);
    if (!states || *states != m_expected)
        return TransactionResult::NotMine;
    m_states.set(m_expected);
    return TransactionResult::Done;
}

} // namespace zv::devices
