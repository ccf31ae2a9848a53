/*
 * Runs a phase's work, procedureImpl, between a started and a finished report on one future.
 * Cancelling only marks that future; running work stops when it checks the mark through
 * isCancelled.
 */
#include "data_ops/GenericPhase.h"

#include "data_ops/LogAndThrow.h"

namespace zv::data_ops {

GenericPhase::GenericPhase() = default;
GenericPhase::~GenericPhase() = default;

void GenericPhase::procedure()
{
    opsLog()->trace("{}:{} Phase started", ZV_HERE);
    m_future.reportStarted();
    procedureImpl();
    m_future.reportFinished();
    opsLog()->trace("{}:{} Phase finished", ZV_HERE);
}

void GenericPhase::cancel()
{
    opsLog()->trace("{}:{} Cancelling procedure: {}", ZV_HERE, name());
    m_future.cancel();
}

bool GenericPhase::isCancelled() const
{
    return m_future.isCanceled();
}

} // namespace zv::data_ops
