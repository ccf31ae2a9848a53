#include "webpanel/bridges/QStateWrapper.h"

#include <QAbstractState>

namespace zv::webpanel::widgets {

QStateWrapper::QStateWrapper(const QAbstractState* state) : QObject(nullptr), m_state(state)
{
    connect(m_state, &QAbstractState::entered, this, &QStateWrapper::entered);
    connect(m_state, &QAbstractState::exited, this, &QStateWrapper::exited);
}

QStateWrapper::~QStateWrapper() = default;

bool QStateWrapper::isActive()
{
    return m_state->active();
}

} // namespace zv::webpanel::widgets
