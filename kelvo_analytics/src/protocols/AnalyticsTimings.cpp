#include "kelvo_analytics/protocols/AnalyticsTimings.h"

#include "kelvo_analytics/Constants.h"
#include "kelvo_analytics/LogAndThrow.h"

#include <logging/Logger.h>

#include <QJsonArray>
#include <QJsonValue>

namespace zv::kelvo_analytics::protocols {

AnalyticsTimings::AnalyticsTimings()
{
    addSteps();
}

AnalyticsTimings::AnalyticsTimings(Clock clock) : ProgressTimings(std::move(clock))
{
    addSteps();
}

void AnalyticsTimings::addSteps()
{
    m_mipsPreparation = addStep();
    m_fluoPreparation = addStep();
    m_preprocessingPreview = addStep();
    m_preprocessingFullRun = addStep(m_preprocessingPreview, 1.0);
    m_masksPreview = addStep();
    m_masksFullRun = addStep(m_masksPreview, 1.0);
    m_metrics = addStep(m_masksFullRun, 0.5);
    m_postprocessingPreview = addStep(m_masksPreview, 0.0);
    m_postprocessingFullRun = addStep(m_postprocessingPreview, 1.0);
}

AnalyticsTimings::Step AnalyticsTimings::step(Script::Step scriptStep, bool preview) const
{
    switch (scriptStep) {
    case Script::Step::Preprocessing:
        return preview ? m_preprocessingPreview : m_preprocessingFullRun;
    case Script::Step::ProcessingMasks:
        return preview ? m_masksPreview : m_masksFullRun;
    case Script::Step::ProcessingMetrics:
        return m_metrics;
    case Script::Step::Postprocessing:
        return preview ? m_postprocessingPreview : m_postprocessingFullRun;
    default:
        break;
    }
    logAndThrow<zv::RuntimeError>(ZV_HERE, "Unknown timings step for step: "
                                               + std::to_string(static_cast<std::int32_t>(scriptStep)));
}

AnalyticsTimings::Step AnalyticsTimings::stepByName(const std::string& name) const
{
    const std::pair<const char*, Step> steps[] = {
        {"MipsPreparation", m_mipsPreparation},
        {"FluoPreparation", m_fluoPreparation},
        {"PreprocessingPreview", m_preprocessingPreview},
        {"PreprocessingFullRun", m_preprocessingFullRun},
        {"MasksPreview", m_masksPreview},
        {"MasksFullRun", m_masksFullRun},
        {"Metrics", m_metrics},
        {"PostprocessingPreview", m_postprocessingPreview},
        {"PostprocessingFullRun", m_postprocessingFullRun},
    };
    for (const auto& [stepName, handle] : steps) {
        if (name == stepName)
            return handle;
    }
    logAndThrow<zv::RuntimeError>(ZV_HERE, "Unknown step: " + name);
}

namespace {

QJsonValue member(const QJsonValue& element, const char* key)
{
    if (!element.isObject())
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Cannot parse timings (not an object)");
    const QJsonObject object = element.toObject();
    if (!object.contains(key))
        logAndThrow<zv::RuntimeError>(ZV_HERE, std::string("Cannot parse the timings, missing or invalid key: ") + key);
    return object.value(key);
}

} // namespace

std::unique_ptr<AnalyticsTimings> parseTimings(const QJsonObject& metadata, ProgressTimings::Clock clock)
{
    auto timings = clock ? std::make_unique<AnalyticsTimings>(std::move(clock)) : std::make_unique<AnalyticsTimings>();
    if (!metadata.contains(names::TIMINGS))
        return timings;
    try {
        const QJsonValue entry = metadata.value(names::TIMINGS);
        if (!entry.isArray())
            logAndThrow<zv::RuntimeError>(ZV_HERE, "Cannot parse the timings (not an array)");
        for (const QJsonValue& element : entry.toArray()) {
            const QJsonValue step = member(element, names::TIMINGS_STEP);
            const QJsonValue replacement = member(element, names::TIMINGS_REPLACEMENT);
            const QJsonValue ratio = member(element, names::TIMINGS_RATIO);
            timings->setReplacementStep(timings->stepByName(step.toString().toStdString()),
                                        timings->stepByName(replacement.toString().toStdString()), ratio.toDouble());
        }
    } catch (const std::exception&) {
        analyticsLog()->error("{}:{} Invalid timings in metadata are ignored", ZV_HERE);
    }
    return timings;
}

} // namespace zv::kelvo_analytics::protocols
