#include "webpanel/SlotGuard.h"

#include "webpanel/LogAndThrow.h"

namespace zv::webpanel::slot_guard_detail {

void logFailure(std::string_view source, int line, std::string_view slot, std::string_view what) noexcept
{
    try {
        webpanelLog()->error("{}:{} {} failed: {}", source, line, slot, what);
    } catch (...) {
        // Logging itself failed: the slot still answers its neutral value.
    }
}

} // namespace zv::webpanel::slot_guard_detail
