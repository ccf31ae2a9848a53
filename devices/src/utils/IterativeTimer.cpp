#include "devices/utils/IterativeTimer.h"

#include "devices/LogAndThrow.h"
#include "utils/IterativeTimerImpl.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <QTimer>

namespace zv::devices {

// The private object and its timer are children of this object, not of its parent: a parentless
// timer would otherwise leak, and a timer outliving this object would call a dead function.
IterativeTimer::IterativeTimer(QObject* parent) : QObject(parent), m_impl(new IterativeTimerImpl(this))
{
    connect(m_impl, &IterativeTimerImpl::timeout, this, &IterativeTimer::timeout);
    connect(this, &IterativeTimer::timeout, this, &IterativeTimer::stop);
}

IterativeTimer::~IterativeTimer() = default;

void IterativeTimer::runFuncAndStartTimer(int intervalMsec, std::uint64_t iterationLimit,
                                          std::function<void()> function)
{
    m_impl->m_iterations = 0;
    m_impl->m_limit = iterationLimit;
    m_impl->m_function = std::move(function);
    m_impl->m_function();
    m_impl->m_timer->start(intervalMsec);
}

void IterativeTimer::restartTimer(int intervalMsec)
{
    if (!m_impl->m_function)
        logAndThrow<LogicError>(ZV_HERE, "Undefined iteration function, cannot reset timer. Function must be set "
                                         "through runFuncAndStartTimer first.");
    m_impl->m_iterations = 0;
    m_impl->m_timer->start(intervalMsec);
}

void IterativeTimer::stop()
{
    m_impl->m_timer->stop();
}

std::uint64_t IterativeTimer::iterations() const
{
    return m_impl->m_iterations;
}

} // namespace zv::devices
