#include "kelvo_analytics/protocols/ProtocolService.h"

namespace zv::kelvo_analytics::protocols {

ProtocolService::~ProtocolService() = default;

} // namespace zv::kelvo_analytics::protocols
