#include "utils/IterativeTimerImpl.h"

#include <logging/Logger.h>

#include <QTimer>

namespace zv::devices {

IterativeTimerImpl::IterativeTimerImpl(QObject* parent) : QObject(parent), m_timer(new QTimer(parent))
{
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setSingleShot(false);
    connect(m_timer, &QTimer::timeout, this, &IterativeTimerImpl::tick);
}

void IterativeTimerImpl::tick()
{
    ++m_iterations;
    if (m_iterations >= m_limit) {
        logger::getLogger("Devices")->warn("{}:{} IterativeTimer timed out after {} iterations", ZV_HERE, m_iterations);
        emit timeout();
        return;
    }
    m_function();
}

} // namespace zv::devices
