#pragma once

#include <cuda/Runtime.h>

#include <string_view>

namespace zv::cuda::detail {

/// The part of a source path after its last separator.
std::string_view fileName(const char* file);
/// Logs a failed runtime call in the form every error of the library uses.
void logError(cudaError error, const char* file, int line);

} // namespace zv::cuda::detail
