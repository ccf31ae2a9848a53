#pragma once

// A holograms analyser whose chains answer from a script: every hologram carries its index in its
// first two pixels, and the chains return the script's row of that index. For the boundary rows of
// the calibration procedures' decision tables; everything else in the analyser is the real one.

#include "devices/support/HologramsAnalyser.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace zv::devices::test {

/// What the chains measure in one hologram.
struct ScriptedHologram
{
    /// TM1 spot sums: x, y and intensity.
    double sx = 0.0;
    double sy = 0.0;
    double intensity = 0.0;
    float coherence = 0.0f;
    float opdError = 0.0f;
};

/// Shared between the test (writes between turns) and the analyser's worker (reads).
class AnalyserScript
{
public:
    void set(std::vector<ScriptedHologram> rows);
    ScriptedHologram row(std::size_t index) const;
    std::size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::vector<ScriptedHologram> m_rows;
};

/// Side of the square holograms: the analyser's imageSize is its square.
constexpr std::size_t scriptedSide = 4;

std::unique_ptr<HologramsAnalyser> makeScriptedAnalyser(std::shared_ptr<AnalyserScript> script);

/// The hologram that stands for row index of the script.
PlaneData<unsigned char> scriptedHologram(std::size_t index);

/// Records one complete set at level from the script's rows, as a turn of the arm would.
void recordScriptedTurn(HologramsAnalyser& analyser, HologramsAnalyser::Level level, const AnalyserScript& script);

} // namespace zv::devices::test
