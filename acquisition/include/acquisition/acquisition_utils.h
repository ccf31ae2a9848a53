#pragma once

// The acquisition library's utilities: its one log-then-throw step ("Acquisition" logger) and
// the duration estimate of an acquisition request.

#include <definitions/ZvModel.h>

#include <logging/LogAndThrow.h>
#include <logging/Logger.h>

#include <spdlog/common.h>

#include <chrono>
#include <string>
#include <string_view>

namespace zv {
class AcquisitionSettings;
}

namespace zv::acquisition {

/// spdlog's level for an int of its scale (0 trace to 6 off); a value outside it logs at error.
spdlog::level::level_enum logLevelFromInt(int level);

/// logText is "<source>:<line> <message>" (logger::located(ZV_HERE, message)), level an int of
/// spdlog's scale (4 = error); the exception E is built from message alone. Always throws.
template <class E>
[[noreturn]] void logAndThrow(const std::string& logText, const std::string& message, int level)
{
    logger::logAndThrow<E>("Acquisition", logText, message, logLevelFromInt(level));
}

/// The same at error level, located by ZV_HERE: logAndThrow<E>(ZV_HERE, message).
template <class E>
[[noreturn]] void logAndThrow(std::string_view source, int line, const std::string& message)
{
    logAndThrow<E>(logger::located(source, line, message), message, spdlog::level::err);
}

using Milliseconds = std::chrono::duration<double, std::milli>;

struct EstimatedDuration
{
    Milliseconds cycleDuration{0.0}; // one cycle after the first
    Milliseconds totalDuration{0.0}; // all cycles
};

/// From the measured timing coefficients of the model and the plate kind, applied to the counts
/// of the request (locations, grid positions, focus points, moves, fluorescence exposures). A
/// model or plate without coefficients is logged as a warning and gives zeros; a plate UUID
/// that is no UUID text leaves with the parser's std::runtime_error. Thread-safe: the
/// coefficient table is read once per process.
EstimatedDuration estimatedDuration(const AcquisitionSettings& settings, ZvModel model);

} // namespace zv::acquisition
