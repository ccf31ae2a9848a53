#pragma once

// The calls posted to the engine thread, run there one at a time in posting order (the hand-over
// under a lock that ThreadSanitizer sees).

#include <foundation/PostedCalls.h>

namespace zv::kelvo_analytics {

using EngineCalls = PostedCalls;

} // namespace zv::kelvo_analytics
