#pragma once

#include "foundation/SleepModeBlocker.h"

#include <QDBusUnixFileDescriptor>

namespace zv {

/// Keeps the machine awake through logind: the inhibitor lasts as long as the descriptor that
/// logind hands back stays open.
class LogindSleepInhibitor : public ISleepModeBackend
{
public:
    bool acquire() override;
    void release() override;

private:
    QDBusUnixFileDescriptor m_inhibitor;
};

} // namespace zv
