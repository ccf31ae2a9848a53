#pragma once

#include <zvtools/DefaultDelayProvider.h>

#include <functional>

namespace zv {

/// Polls condition (asked before any pause) every pauseMsec (a pause of delays) until it holds (true) or more than
/// timeoutMsec milliseconds have passed (false); a negative timeout never expires. An empty
/// condition throws std::bad_function_call.
bool waitTimeout(const std::function<bool()>& condition, int timeoutMsec, int pauseMsec,
                 const DelayProvider& delays = tools::defaultDelayProvider());

} // namespace zv
