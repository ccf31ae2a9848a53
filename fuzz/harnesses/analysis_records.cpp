// The analysis engine's exported records read from their property JSON, as the web page and
// Python scripts hand them over: the record the first byte picks. A group gives the record or
// zv::ValidationError, nothing else; a record read is written, read again and written to the
// same text.

#include "FuzzSupport.h"

#include <kelvo_analytics/AnalysisGroup.h>
#include <kelvo_analytics/ClusterInfo.h>
#include <kelvo_analytics/RepresentativeImage.h>
#include <kelvo_analytics/SegmentationResult.h>
#include <kelvo_analytics/SegmentationSetup.h>
#include <properties/ValidationError.h>
#include <zvtools/JsonSerializer.h>

#include <optional>

namespace {

template <class Record>
std::optional<Record> readRecord(const QByteArray& text)
{
    const auto property = zv::fuzz::readProperty(reinterpret_cast<const std::uint8_t*>(text.constData()),
                                                 static_cast<std::size_t>(text.size()));
    const auto* group = dynamic_cast<const zv::GroupProperty*>(property.get());
    if (group == nullptr)
        return std::nullopt;
    try {
        return Record(*group);
    } catch (const zv::ValidationError&) {
        return std::nullopt;
    }
}

template <class Record>
void roundTrip(const QByteArray& text)
{
    const std::optional<Record> record = readRecord<Record>(text);
    if (!record)
        return;
    const QByteArray written = zv::propertyToByteArray(*record);
    const std::optional<Record> again = readRecord<Record>(written);
    zv::fuzz::check(again.has_value(), "a record written reads back");
    zv::fuzz::check(zv::propertyToByteArray(*again) == written, "text after a round trip");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zv::kelvo_analytics;
    using namespace zv::storage::detail;
    zv::fuzz::pickReader(data, size,
                         {roundTrip<AnalysisGroup>, roundTrip<AnalysisGroupList>, roundTrip<SegmentationResult>,
                          roundTrip<SegmentationResultList>, roundTrip<SegmentationSetup>, roundTrip<ClusterInfo>,
                          roundTrip<RepresentativeImage>});
    return 0;
}
