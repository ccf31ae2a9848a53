/*
 * Writes the events recorded for one segmentation result to a CSV file with location, description
 * and timestamp columns. Events and locations are read through one transaction, and the locations
 * are indexed by id so that each row can look up its label. The events are checked before anything
 * touches the disk, so a result without them leaves neither folder nor file.
 */
#include "phases/SegmentationEventsPhase.h"

#include "data_ops/LogAndThrow.h"
#include "data_ops/QuickCSVWriter.h"

#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>

#include <definitions/ImageIdentifier.h>
#include <foundation/FileUtils.h>
#include <framestore/processing/FrameDataUtils.h>

#include <boost/filesystem/operations.hpp>

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <map>

namespace zv::data_ops {

SegmentationEventsPhase::SegmentationEventsPhase(const boost::filesystem::path& eventsFolder,
                                                 const storage::SegmentationStorage& storage,
                                                 storage::ResultId resultId, const std::string& resultName)
    : m_eventsFolder(eventsFolder), m_storage(storage), m_resultId(resultId), m_resultName(resultName)
{
}

std::string SegmentationEventsPhase::name()
{
    return "Events Phase - Extracting events file from .seg to disk";
}

std::string SegmentationEventsPhase::formatTimestamp(double elapsed)
{
    // Rounding comes before the split so that it carries into minutes and hours: 3599.6 becomes
    // 3600 and prints as 01:00:00. The width is a minimum, so 360000 seconds prints as 100:00:00.
    const std::int64_t total = std::llround(elapsed);
    return fmt::format("{:02}:{:02}:{:02}", total / 3600, (total % 3600) / 60, total % 60);
}

void SegmentationEventsPhase::procedureImpl()
{
    const std::shared_ptr<storage::SegmentationReadTransaction> transaction = m_storage.readTransaction();
    if (isCancelled()) {
        future().reportCanceled();
        return;
    }
    auto events = transaction->getEvents(m_resultId);
    // The iterator tested here is the one the row loop goes on with, so the first event is still
    // written.
    auto event = events.begin();
    if (event == events.end())
        return;

    boost::system::error_code statusError;
    // The overload with an error code does not throw; a status that cannot be read is treated like
    // a missing folder.
    if (!boost::filesystem::exists(boost::filesystem::status(m_eventsFolder, statusError)) || statusError)
        createDir(m_eventsFolder);

    std::map<std::int64_t, Location> locations;
    // If a location id occurs twice, the later entry wins.
    for (const storage::LocationInfo& info : transaction->getResultLocations(m_resultId))
        locations.insert_or_assign(info.locationId.value(), info.location);

    QuickCSVWriter csv(m_eventsFolder / "events.csv");
    csv.writeText("Location").writeText("Description").writeText("Timestamp");
    for (; event != events.end(); ++event) {
        // Ends the line before it, the header on the first pass, so each row starts on a fresh
        // line.
        csv.endLine();
        const auto found = locations.find(event->locationId.value());
        // An event whose location is not listed keeps its row, under the label "Unknown", and is
        // logged.
        if (found == locations.end()) {
            opsLog()->warn("{}:{} Could not find location {}", ZV_HERE, event->locationId.value());
            csv.writeText("Unknown");
        } else {
            const ImageIdentifier id(CycleId(0), found->second, -1, {ContentType::MIP, FluoChannel::INVALID});
            csv.writeText(framedata::utils::buildUniqueName(id, "", false, false, ", ", "", "Location ", "", " "));
        }
        csv.writeText(event->text);
        // An event without timing gets an empty cell, so its row still has three columns.
        csv.writeText(event->timing ? formatTimestamp(event->timing->elapsed) : std::string());
    }
    csv.close();
}

} // namespace zv::data_ops
