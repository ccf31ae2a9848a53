// The "timings" of a protocol's metadata: whatever the metadata holds, reading it never throws
// and the nine steps stay.

#include "FuzzSupport.h"

#include <kelvo_analytics/protocols/AnalyticsTimings.h>

#include <QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zv::kelvo_analytics::protocols;
    const QJsonObject metadata = QJsonDocument::fromJson(zv::fuzz::bytes(data, size)).object();
    std::unique_ptr<AnalyticsTimings> timings;
    try {
        timings = parseTimings(metadata);
    } catch (...) {
        zv::fuzz::check(false, "parseTimings never throws");
    }
    zv::fuzz::check(timings->stepByName("PostprocessingFullRun").id == 8, "nine steps");
    return 0;
}
