#include "hardware/control/ControlTransactionBases.h"

#include "hardware/control/ControlCommandTable.h"

#include <logging/Logger.h>

#include <ios>
#include <locale>
#include <stdexcept>

namespace zv::devices {

std::ostringstream controlCommandStream()
{
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << std::fixed;
    stream.precision(5);
    return stream;
}

NoReplyTransaction::NoReplyTransaction() : m_stream(controlCommandStream()) {}

TransactionResult NoReplyTransaction::onReply(const std::string& line)
{
    throw std::logic_error("Shouldn't receive any response but got (" + line + ")");
}

TransactionResult NoReplyTransaction::onTimeout()
{
    throw std::logic_error("Shouldn't time out");
}

ReplyTransaction::ReplyTransaction(bool replyRequired)
    : m_stream(controlCommandStream()), m_replyRequired(replyRequired)
{
}

AckTransaction::AckTransaction(std::string expected) : ReplyTransaction(false), m_expected(std::move(expected)) {}

TransactionResult AckTransaction::onReply(const std::string& line)
{
    if (line == m_expected)
        return TransactionResult::Done;
    if (line.compare(0, 5, "ERROR") == 0) {
        logger::getLogger("Hardware")->error("{}:{} Error received, resetting: {}", ZV_HERE, line);
        m_stream = controlCommandStream();
        m_stream << controlWords(ControlCommandId::Reset);
        return TransactionResult::Resend;
    }
    return TransactionResult::NotMine;
}

} // namespace zv::devices
