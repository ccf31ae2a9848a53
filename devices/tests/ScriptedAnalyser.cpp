/*
 * Builds a real HologramsAnalyser on chains that look their results up instead of computing them.
 * scriptedHologram writes an index into two pixels, upload turns it back into one float, and tm1
 * and calibData use that float to fetch a row from the script. The script is held by shared_ptr
 * and guarded by a mutex, so its rows can be replaced while the chains still refer to it. Call set
 * before recordScriptedTurn, which sends as many holograms as the script has rows.
 */
#include "ScriptedAnalyser.h"

#include <array>
#include <tuple>

namespace zv::devices::test {

namespace {

class ScriptedChains : public HologramsAnalyser::Chains
{
public:
    explicit ScriptedChains(std::shared_ptr<AnalyserScript> script) : m_script(std::move(script)) {}

    void rewind() override { m_next = 0; }
    float* upload(const unsigned char* hologram) override
    {
        // Buffers survive rewind and are reused. Each float has its own allocation, so a pointer
        // handed out earlier stays valid when the vector grows.
        if (m_next == m_buffers.size())
            m_buffers.push_back(std::make_unique<float>());
        float* buffer = m_buffers[m_next++].get();
        *buffer = static_cast<float>(hologram[0] + 256 * hologram[1]);
        return buffer;
    }
    std::array<float, 3> tm1(const float* image) override
    {
        const auto row = m_script->row(static_cast<std::size_t>(*image));
        return {static_cast<float>(row.sx), static_cast<float>(row.sy), static_cast<float>(row.intensity)};
    }
    std::tuple<int, int, int, float*> polar(float* image, const std::array<double, 3>&) override
    {
        // The same buffer comes back, so the index stored by upload can still be read from it by
        // calibData.
        return {0, 0, 0, image};
    }
    bool hasCalibData() const override { return true; }
    algochain::parameters::ResultProcChainHologramToCalibData calibData(const float* image, bool) override
    {
        const auto row = m_script->row(static_cast<std::size_t>(*image));
        algochain::parameters::ResultProcChainHologramToCalibData result;
        result.mean_coherence = row.coherence;
        result.opd_corr = row.opdError;
        return result;
    }
    void buildCalibData(const ReconstructionData::CameraPixelSize&) override {}

private:
    std::shared_ptr<AnalyserScript> m_script;
    std::vector<std::unique_ptr<float>> m_buffers;
    std::size_t m_next = 0;
};

} // namespace

void AnalyserScript::set(std::vector<ScriptedHologram> rows)
{
    std::lock_guard lock(m_mutex);
    m_rows = std::move(rows);
}

ScriptedHologram AnalyserScript::row(std::size_t index) const
{
    std::lock_guard lock(m_mutex);
    // An index past the end gives a row of zeros instead of failing.
    return index < m_rows.size() ? m_rows[index] : ScriptedHologram{};
}

std::size_t AnalyserScript::size() const
{
    std::lock_guard lock(m_mutex);
    return m_rows.size();
}

std::unique_ptr<HologramsAnalyser> makeScriptedAnalyser(std::shared_ptr<AnalyserScript> script)
{
    auto analyser = std::make_unique<HologramsAnalyser>(
        HologramsAnalyser::Dimensions{scriptedSide, scriptedSide}, HologramsAnalyser::Dimensions{2, 2}, 1923076.875f,
        [] { return BandPass1024(100, 100, 30, "BandPass"); },
        [script](const HologramsAnalyser::Dimensions&, const HologramsAnalyser::Dimensions&, float) {
            return std::make_unique<ScriptedChains>(script);
        });
    analyser->setPixelSize(ReconstructionData::CameraPixelSize(Distance(5.5e-6), Distance(5.5e-6)));
    return analyser;
}

PlaneData<unsigned char> scriptedHologram(std::size_t index)
{
    PlaneData<unsigned char> plane(scriptedSide, scriptedSide);
    plane.data()[0] = static_cast<unsigned char>(index % 256);
    // Low byte first: index 300 is stored as 44 and 1, and upload gets 44 + 256 * 1 = 300. Indices
    // from 65536 on wrap round.
    plane.data()[1] = static_cast<unsigned char>(index / 256);
    return plane;
}

void recordScriptedTurn(HologramsAnalyser& analyser, HologramsAnalyser::Level level, const AnalyserScript& script)
{
    analyser.reset(level);
    for (std::size_t k = 0; k < script.size(); ++k)
        analyser.addHologram(scriptedHologram(k));
    analyser.closeHologramSet();
}

} // namespace zv::devices::test
