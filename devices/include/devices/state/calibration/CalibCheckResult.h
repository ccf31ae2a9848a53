#pragma once

#include <QMetaType>

#include <cstdint>
#include <vector>

namespace zv::devices {

/// The outcome of one calibration check, before or after a calibration; carried by value in
/// queued signals.
struct CalibCheckResult
{
    /// The check passed.
    bool success = false;
    /// Holograms whose coherence reached the threshold.
    std::uint64_t accepted = 0;
    /// Mean coherence of the hologram set.
    float meanCoh = 0.0f;
    /// The coherence of every hologram, in analyser order.
    std::vector<float> meanCoherences;
};

} // namespace zv::devices

Q_DECLARE_METATYPE(zv::devices::CalibCheckResult)
