#pragma once

// The steps of an analysis whose durations are measured and estimated: the preparation of
// projections and fluorescence images and the preview and full runs of the protocol's stages.
// A protocol's metadata may change how a step is estimated ("timings").

#include <kelvo_analytics/protocols/Script.h>

#include <zvtools/timings/ProgressTimings.h>

#include <QJsonObject>

#include <memory>
#include <string>

namespace zv::kelvo_analytics::protocols {

/// Nine steps: MipsPreparation, FluoPreparation, PreprocessingPreview, PreprocessingFullRun
/// (from PreprocessingPreview, 1), MasksPreview, MasksFullRun (from MasksPreview, 1), Metrics
/// (from MasksFullRun, 0.5), PostprocessingPreview (from MasksPreview, 0), PostprocessingFullRun
/// (from PostprocessingPreview, 1). Shared as ProgressTimings is.
class AnalyticsTimings : public ProgressTimings
{
public:
    AnalyticsTimings();
    /// Reads its time from clock (for tests).
    explicit AnalyticsTimings(Clock clock);

    /// The step that measures a script step; DataPreparation, Server and other values throw
    /// zv::RuntimeError "Unknown timings step for step: <n>".
    Step step(Script::Step scriptStep, bool preview) const;
    /// One of the nine names, exactly; another throws zv::RuntimeError "Unknown step: <name>".
    Step stepByName(const std::string& name) const;

private:
    void addSteps();

    Step m_mipsPreparation;
    Step m_fluoPreparation;
    Step m_preprocessingPreview;
    Step m_preprocessingFullRun;
    Step m_masksPreview;
    Step m_masksFullRun;
    Step m_metrics;
    Step m_postprocessingPreview;
    Step m_postprocessingFullRun;
};

/// The timings adjusted by the metadata's "timings" array; never throws: an invalid entry is
/// logged ("Invalid timings in metadata are ignored") and it and the later ones are left out.
std::unique_ptr<AnalyticsTimings> parseTimings(const QJsonObject& metadata, ProgressTimings::Clock clock = {});

} // namespace zv::kelvo_analytics::protocols
