#pragma once

#include <string>

namespace zv {

/// "1536" bytes gives "1KB": the quotient by a power of 1024, truncated, with B, KB, MB or GB.
std::string byteAsCorrectUnit(unsigned long long bytes);
/// The value with 17 significant digits in the "C" locale, so that reading it back is exact.
std::string convertToString(double value);

} // namespace zv
