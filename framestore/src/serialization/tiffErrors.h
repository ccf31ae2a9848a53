#pragma once

// What the TIFF sources share: libtiff's last error on this thread, and the failures raised with
// it.

#include <cstdarg>
#include <string>

namespace tiffutils::detail {

/// The last error libtiff reported on this thread, taken (the next call starts from none).
std::string takeLastError();
void clearLastError();
/// Logs libtiff's message and keeps it as this thread's last error; gives its text.
std::string recordError(const char* module, const char* format, va_list args);
[[noreturn]] void failWrite();
/// The message, or a general one when it is empty.
[[noreturn]] void failRead(std::string message);

} // namespace tiffutils::detail
