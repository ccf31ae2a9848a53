#pragma once

// The engine's constant tables, built when the library is loaded and never changed.

#include <kelvo_analytics/protocols/Requirement.h>

#include <cstdint>
#include <vector>

namespace zv::kelvo_analytics {

/// The packages that come with the embedded Python and are never installed for a protocol:
/// numpy 1.19.2, pandas 1.1.2, pillow 7.2.0, python-dateutil 2.8.1, pytz 2020.1, six 1.14.0,
/// each bound to EmbeddedPython, in this order.
extern const std::vector<protocols::Requirement> STANDARD_LIBRARIES;

/// File, folder and key names of protocol packages, requirements and results.
namespace names {
inline constexpr const char* PACKAGE_EXTENSION = ".ka";
inline constexpr const char* ARCHIVE_EXTENSION = ".zip";
inline constexpr const char* PROTOCOLS_FILE = "protocols.json";
inline constexpr const char* METADATA_FILE = "metadata.json";
inline constexpr const char* REQUIREMENTS_FILE = "requirements.txt";
inline constexpr const char* REQUIREMENTS_FOLDER = "libs";
inline constexpr const char* BIN_REQUIREMENTS_FILE = "requirements_bin.txt";
inline constexpr const char* BIN_REQUIREMENTS_FOLDER = "bin";
inline constexpr const char* DIST_INFO_METADATA = "METADATA";
inline constexpr const char* DIST_INFO_TOP_LEVEL = "top_level.txt";
inline constexpr const char* DIST_INFO_EXTENSION = ".dist-info";
inline constexpr const char* LOCALHOST_PATH = "/localhost";
inline constexpr const char* BACKBONE = "backbone";
inline constexpr const char* CELL_METRICS = "cell_metrics";
inline constexpr const char* CSV_EXTENSION = ".csv";
inline constexpr const char* TIMINGS = "timings";
inline constexpr const char* TIMINGS_STEP = "step";
inline constexpr const char* TIMINGS_RATIO = "ratio";
inline constexpr const char* TIMINGS_REPLACEMENT = "replacement_step";
inline constexpr const char* API_VERSION = "api_version";
inline constexpr const char* FIXED_STRIDE = "fixed_stride";
inline constexpr const char* PYTHON_VERSION = "python_version";
inline constexpr const char* SEGMENTATION_GROUP_PARAMETER = "segmentation_group_parameter";
inline constexpr const char* SETUP_PARAMETERS = "setup_parameters";
} // namespace names

/// What a module may make the engine read: its entries come from outside, and a few compressed
/// bytes can stand for gigabytes.
namespace limits {
/// One of a package's own small files (metadata.json, the requirement lists, metrics.json).
inline constexpr std::uint64_t PACKAGE_FILE_SIZE = std::uint64_t{1} << 20;
/// A library archive under "libs/" of the module, and all its entries together once unpacked.
inline constexpr std::uint64_t LIBRARY_SIZE = std::uint64_t{1} << 30;
} // namespace limits

} // namespace zv::kelvo_analytics
