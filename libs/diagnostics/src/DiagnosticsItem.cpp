#include "DiagnosticsItem.h"

#include "IDiagnosticsDatabase.h"

#include <logging/Logger.h>

namespace zv::diagnostics {

bool DiagnosticsItem::dispatch(IDiagnosticsDatabase& database) const
{
    // A write that fails is logged by the database; the thread goes on with the next item, so
    // the results are not needed here.
    switch (kind) {
    case ContextStart:
        (void)database.insertContext(contextId, text, time, parentId, thread, value);
        return true;
    case ContextValue:
        (void)database.updateContextValue(contextId, value.value_or(0));
        return true;
    case ContextStop:
        (void)database.updateContextStop(contextId, time);
        return true;
    case Event:
        (void)database.insertEvent(contextId, time, thread, text, line, variable, message);
        return true;
    case Shutdown:
        return false;
    default:
        logger::getLogger("Diagnostics")->error("{}:{} Unexpected event type {}", ZV_HERE, kind);
        return false;
    }
}

} // namespace zv::diagnostics
