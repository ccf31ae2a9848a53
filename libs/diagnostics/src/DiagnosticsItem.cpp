#include "DiagnosticsItem.h"

#include "IDiagnosticsDatabase.h"

#include <logging/Logger.h>

namespace zv::diagnostics {

bool DiagnosticsItem::dispatch(IDiagnosticsDatabase& database) const
{
    switch (kind) {
    case ContextStart:
        database.insertContext(contextId, text, time, parentId, thread, value);
        return true;
    case ContextValue:
        database.updateContextValue(contextId, value.value_or(0));
        return true;
    case ContextStop:
        database.updateContextStop(contextId, time);
        return true;
    case Event:
        database.insertEvent(contextId, time, thread, text, line, variable, message);
        return true;
    case Shutdown:
        return false;
    default:
        logger::getLogger("Diagnostics")->error("{}:{} Unexpected event type {}", ZV_HERE, kind);
        return false;
    }
}

} // namespace zv::diagnostics
