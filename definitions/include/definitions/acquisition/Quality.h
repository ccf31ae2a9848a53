#pragma once

// The quality grades of an acquisition and their stored texts. Unknown texts and values are
// logged and read as a fallback, never rejected.

#include <QMetaType>

#include <cstdint>
#include <string>

namespace zv {

/// How well the calibration at a location succeeded.
enum class CalibrationQuality : std::int32_t
{
    High = 0,    // "HIGH"
    Poor = 1,    // "POOR"
    Bad = 2,     // "BAD"
    Invalid = 3, // "INVALID"
};

/// The outcome of the focus check at a location.
enum class FocusQuality : std::int32_t
{
    Passed = 0,  // "PASSED"
    Failed = 1,  // "FAILED"
    Unknown = 2, // "UNKNOWN"
};

/// Invalid, with one error logged, for an unknown text.
CalibrationQuality calibQualityFromString(const std::string& text);
/// Empty, with one error logged, for a value outside the enumeration.
std::string calibQualityToString(CalibrationQuality quality);
/// Unknown, with one error logged, for an unknown text.
FocusQuality focusQualityFromString(const std::string& text);
/// Empty, with one error logged, for a value outside the enumeration.
std::string focusQualityToString(FocusQuality quality);

/// Makes the library's value types known to Qt under their short and "zv::" names. The
/// microscope configuration of the devices library is registered by that library.
void registerDefinitionsMetaTypes();

} // namespace zv

Q_DECLARE_METATYPE(zv::CalibrationQuality)
