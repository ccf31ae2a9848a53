#pragma once

// The diagnostic entries and log texts of the full-turn calibration procedures: a vector is written
// as a NumPy array literal, numbers in the default stream format, so that the recordings paste
// into an analysis script as they are.

#include "utils/NpArray.h"

#include <diagnostics/Diagnose.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zv::devices::state::calibstate {

using devices::npArray;

/// A number in the default stream format (six significant digits).
template <class T>
std::string streamed(const T& value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

/// Records into the procedure's sub-context, else into the global context; nothing without either.
inline void recordDiagnostic(const std::shared_ptr<diagnostics::Context>& subContext, const char* file, int line,
                             const std::string& key, const std::string& value)
{
    auto context = subContext ? subContext : diagnostics::globalContext();
    if (context)
        context->addDiagnostic(file, line, key, value);
}

/// The configured maximum of iterations as a count of updates; a negative value allows none.
inline std::size_t updatesOf(int maxIter)
{
    return maxIter > 0 ? static_cast<std::size_t>(maxIter) : 0;
}

} // namespace zv::devices::state::calibstate
