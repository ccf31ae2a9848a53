#pragma once

// The "Algochain" logger at trace level while the object lives, so that a test sees the
// per-call lines of a chain; the previous level comes back afterwards.

#include <testsupport/ScopedLogLevel.h>

namespace zv::test {

class TraceLevel : public ScopedLogLevel
{
public:
    TraceLevel() : ScopedLogLevel("Algochain", spdlog::level::trace) {}
};

} // namespace zv::test
