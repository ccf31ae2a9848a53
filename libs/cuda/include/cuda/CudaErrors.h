#pragma once

// Turning a failed check or a failed CUDA runtime call into a logged exception. The
// exception derives from std::runtime_error (catch it as such); its text is
// "Processing error: <message>" or "Processing error", and the log line on the "Cuda" logger
// names the file and line the caller passes (its own source location).

#include <cuda/Runtime.h>

#include <string>

namespace zv::detail {

void throwIfFalse(bool condition, const char* message, const char* file, int line);
void throwOnError(cudaError error, const char* file, int line);
[[noreturn]] void throwWithMessage(const std::string& message, const char* file, int line);

} // namespace zv::detail
