#pragma once

// What the engine accepts of an installed protocol: the range of its Python API version, the
// bindings version it may require, and the protocol that a feature flag keeps back.

#include <kelvo_analytics/protocols/InstallInfo.h>

#include <foundation/VersionNumber.h>

#include <cstdint>

namespace zv::kelvo_analytics {

/// The Python API version of a protocol: 1 to 7.
enum class PythonApiVersion : std::int32_t
{
    V1 = 1,
    V2 = 2,
    V3 = 3,
    V4 = 4,
    V5 = 5,
    V6 = 6,
    V7 = 7,
};

/// The version of the Python bindings that the engine offers to protocols.
inline constexpr VersionNumber BINDINGS_VERSION{1, 1, 0, 0};

/// The installed protocol that may only be used while the feature flag Features::SMAProtocol is set.
inline constexpr const char* SMA_PROTOCOL_UUID = "42002b81-438c-4b2e-8a93-8dbf8706fb81";

/// The installation record's "APIVersion" as a PythonApiVersion; std::runtime_error
/// "Unsupported Python Api version <value>" for a value outside 1 to 7.
PythonApiVersion toPythonApiVersion(std::int32_t apiVersion);

/// Whether this engine may use the installed protocol: not the SMA protocol while its flag is off
/// (refused with an error log line), a Python API version from 1 to 7, and no bindings requirement
/// or one not above BINDINGS_VERSION (a bindings text that cannot be read is refused too). The
/// other refusals are silent.
bool isProtocolSupported(const protocols::InstallInfo& protocol);

} // namespace zv::kelvo_analytics
