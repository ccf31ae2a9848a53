#include "hardware/testing/ScriptedTransaction.h"

#include <stdexcept>

namespace zv::devices::testing {

bool ScriptedTransaction::Record::waitFor(const std::function<bool(const Record&)>& done,
                                          std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return done(*this); });
}

ScriptedTransaction::ScriptedTransaction(Script script, std::shared_ptr<Record> record)
    : m_script(std::move(script)), m_record(std::move(record))
{
}

ScriptedTransaction::~ScriptedTransaction()
{
    {
        const std::lock_guard lock(m_record->mutex);
        m_record->destroyed = true;
    }
    m_record->changed.notify_all();
}

std::string ScriptedTransaction::command()
{
    {
        const std::lock_guard lock(m_record->mutex);
        ++m_record->commandReads;
    }
    return m_script.command;
}

TransactionResult ScriptedTransaction::onReply(const std::string& line)
{
    {
        const std::lock_guard lock(m_record->mutex);
        m_record->replies.push_back(line);
        m_record->replyTimes.push_back(std::chrono::steady_clock::now());
    }
    m_record->changed.notify_all();
    if (m_script.throwOnReply)
        throw std::runtime_error("MEMS err 118: 1, 2, 3");
    if (m_replies < m_script.verdicts.size())
        return m_script.verdicts[m_replies++];
    const auto found = m_script.onLine.find(line);
    return found == m_script.onLine.end() ? m_script.otherLines : found->second;
}

TransactionResult ScriptedTransaction::onTimeout()
{
    {
        const std::lock_guard lock(m_record->mutex);
        ++m_record->timeouts;
        m_record->timeoutTime = std::chrono::steady_clock::now();
    }
    m_record->changed.notify_all();
    return m_script.onTimeout;
}

} // namespace zv::devices::testing
