#include "zvtools/CancellationToken.h"

#include "zvtools/Exception.h"

#include <logging/Logger.h>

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
    tools::logAndThrow<TaskCancelledException>(logger::located(ZV_HERE, message), message, spdlog::level::err);
}

} // namespace zv
