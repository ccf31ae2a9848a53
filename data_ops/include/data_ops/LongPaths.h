#pragma once

// Whether the platform opens paths of 260 characters or more. Windows answers from its
// "LongPathsEnabled" setting; POSIX systems always do. Tests replace the answer.

#include <functional>

namespace zv::data_ops {

using LongPathsProvider = std::function<bool()>;

/// The current answer.
bool longPathsEnabled();
/// Replaces the answer for the whole process; an empty provider restores the platform's.
void setLongPathsProvider(LongPathsProvider provider);

} // namespace zv::data_ops
