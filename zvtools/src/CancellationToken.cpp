#include "zvtools/CancellationToken.h"

#include "zvtools/Exception.h"

#include <logging/Logger.h>

#include <sstream>

namespace zv {

void CancellationToken::cancel()
{
    m_cancelled.exchange(true, std::memory_order_seq_cst);
}

bool CancellationToken::isCancelled() const
{
    return m_cancelled.load();
}

void CancellationToken::throwIfCancelled(const std::string& message) const
{
    if (!m_cancelled.load())
        return;
    std::ostringstream logText;
    logText << logger::sourceName(__FILE__) << ":" << __LINE__ << " " << message;
    tools::logAndThrow<TaskCancelledException>(logText.str(), message, spdlog::level::err);
}

} // namespace zv
