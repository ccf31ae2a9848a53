/*
 * Builds small, predictable segmentation data for tests: locations, label masks, image planes with
 * computed pixels, and the records that refer to them. SegFile opens a segmentation store in a
 * temporary folder, and SegBuilder fills a storage through the single write transaction it takes
 * at construction. Ids link the calls: addResult() returns the id that populations, masks and
 * metrics take, and addMip() or mipAt() returns the projection id that the metric calls take.
 * m_mips remembers which places already have a projection. The additions stay pending until
 * commit(); a builder destroyed with its transaction still open rolls it back.
 */
#include "data_ops/testing/SegBuilder.h"

#include <record_store/ResultEntry.h>
#include <record_store/SegmentationWriteTransaction.h>

#include <framestore/annotations/Annotations.h>
#include <framestore/annotations/FluoAnnotations.h>
#include <framestore/annotations/RIPlane.h>
#include <framestore/annotations/RIVol.h>

#include <gtest/gtest.h>

#include <definitions/fluo/FluoParameters.h>
#include <definitions/stage/Position.h>

#include <algorithm>
#include <stdexcept>

namespace zv::data_ops::testing {

// The column sets the x position, 1e-6 m per column, while y stays at -2e-6 m. Two locations of
// one column therefore share a position and differ only by row and number: locationAt(1, 2, 0) and
// locationAt(1, 2, 1) are two locations of the same well.
Location locationAt(int column, int row, int number)
{
    return Location(WellAddress(column, row, "A1"), Position(Distance(1e-6 * column), Distance(-2e-6), Distance(0.0)),
                    number, "location", "Location");
}

storage::MaskImage maskOf(std::size_t rows, std::size_t columns, std::initializer_list<unsigned short> labels)
{
    // The count must match before the copy, which has no bound of its own: a 2 x 3 mask takes
    // exactly six labels, and a seventh would be written past the end of the image.
    if (labels.size() != rows * columns)
        throw std::invalid_argument("maskOf: the labels do not fill the shape");
    storage::MaskImage mask({rows, columns});
    std::copy(labels.begin(), labels.end(), mask.data());
    return mask;
}

// Pixel i, counted through the whole plane, is first + step * i, so a test can compute any value:
// 4 x 6 pixels from 1.0 in steps of 0.25 end at 1.0 + 0.25 * 23 = 6.75. minRI and maxRI go into
// the annotations as given and are not derived from the pixels.
framedata::RIPlane riPlane(int rows, int columns, const Location& location, int cycle, float first, float step,
                           double minRI, double maxRI, double elapsedSeconds)
{
    const annotations::Annotations base(annotations::Annotations::Seconds(elapsedSeconds), location, 17, cycle);
    const annotations::RIVol volume(annotations::RIVol::VoxelSize(Distance(1.5e-7), Distance(1.5e-7), Distance(2e-7)),
                                    96, "water", RIType(1.333), RIType(minRI), RIType(maxRI), false, true, 95, 120.5,
                                    base);
    const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    auto pixels = std::make_unique<float[]>(count);
    for (std::size_t i = 0; i < count; ++i)
        pixels[i] = first + step * static_cast<float>(i);
    return framedata::RIPlane({rows, columns}, std::move(pixels), annotations::RIPlane(volume, 0));
}

// The pixels count up by one from first and wrap at 256: with first 250, pixel 5 is 255 and pixel
// 6 is 0.
framedata::FluoImage fluoImage(int rows, int columns, const Location& location, int cycle, FluoChannel channel,
                               unsigned char first)
{
    const FluoAnnotations annotations(
        FluoParameters(channel, 2, FluoParameters::Seconds(0.25), 40, 60, DistanceMicrometres(1.5)),
        annotations::Annotations(annotations::Annotations::Seconds(0.5), location, 17, cycle));
    const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    auto pixels = std::make_unique<unsigned char[]>(count);
    for (std::size_t i = 0; i < count; ++i)
        pixels[i] = static_cast<unsigned char>(first + i);
    return framedata::FluoImage({rows, columns}, std::move(pixels), annotations);
}

// m_path is built from m_folder, and members are initialised in their order of declaration, so the
// header has to declare m_folder before m_path.
SegFile::SegFile() : m_path(m_folder.path() / "file.seg"), m_store(storage::StorageType::Sqlite3)
{
    m_storage = &m_store.openSegmentation(m_path);
}

SegFile::~SegFile()
{
    // The destructor body runs before the members are destroyed, so the segmentation is closed
    // while the temporary folder holding its file still exists.
    m_store.closeCurrentSegmentation();
}

SegBuilder::SegBuilder(storage::SegmentationStorage& storage) : m_transaction(storage.writeTransaction()) {}

SegBuilder::~SegBuilder()
{
    // Reached with an open transaction when a test ends or throws before commit(); its additions
    // are then dropped.
    if (m_transaction->isOpen())
        m_transaction->rollback();
}

// The name serves both the result and its protocol, and the cycle range is the same for every
// result. Without a parent the result is stored with an empty optional.
storage::ResultId SegBuilder::addResult(const std::string& name, std::optional<storage::ResultId> parent,
                                        ProtocolType protocolType)
{
    storage::ResultEntry::Protocol protocol;
    protocol.name = name;
    protocol.protocolType = protocolType;
    return m_transaction->addResult(name, protocol, storage::CycleRange{0, 1, 1}, parent, std::nullopt).id;
}

storage::PopulationId SegBuilder::addPopulation(storage::ResultId result, storage::PopulationId population,
                                                const std::string& name, const std::vector<std::string>& colors)
{
    // The fields other than the colors keep the defaults of PopulationExport.
    PopulationExport settings;
    settings.colors = colors;
    return addPopulation(result, population, name, settings);
}

storage::PopulationId SegBuilder::addPopulation(storage::ResultId result, storage::PopulationId population,
                                                const std::string& name, const PopulationExport& settings)
{
    // Empty settings have fallbacks: no colors give a default colormap, and an empty
    // metricExportName is replaced by the population's name.
    const storage::Colormap colormap =
        settings.colors.empty() ? storage::Colormap() : storage::Colormap(settings.colors, {}, "Bullets");
    return m_transaction->addPopulation(
        population, name, settings.metricExportName.empty() ? name : settings.metricExportName, result, colormap,
        settings.computeCount, settings.exportSingleMetrics, settings.exportFovMetrics, settings.exportMips,
        settings.exportMasks, settings.exportOverlays);
}

void SegBuilder::addImagesExport(storage::ResultId result, storage::PopulationId population,
                                 std::optional<std::pair<storage::ResultId, storage::PopulationId>> filtering,
                                 bool exportMips, bool exportMasks, bool exportOverlays)
{
    // ASSERT_TRUE returns from this function only, so a failure is recorded but the calling test
    // runs on. The filtering ids are passed both set or both empty, never one alone.
    ASSERT_TRUE(m_transaction->addImagesExportSettings(
        result, population, filtering ? std::optional(filtering->first) : std::nullopt,
        filtering ? std::optional(filtering->second) : std::nullopt, exportMips, exportMasks, exportOverlays));
}

void SegBuilder::addMetricsExport(storage::ResultId result, storage::PopulationId population,
                                  const std::pair<storage::ResultId, storage::PopulationId>& filtering,
                                  const std::string& metricExportName, bool computeCount, bool exportSingleMetrics,
                                  bool exportFovMetrics)
{
    ASSERT_TRUE(m_transaction->addMetricsExportSettings(result, population, filtering.first, filtering.second,
                                                        metricExportName, computeCount, exportSingleMetrics,
                                                        exportFovMetrics));
}

std::int64_t SegBuilder::addMip(const Location& location, CycleId cycle, int rows, int columns, double elapsedSeconds)
{
    const auto place = std::make_pair(location.quickID(), cycle.unsignedValue());
    // One projection per place, the pair of location and cycle. Without this check emplace() would
    // keep the first id, and mipAt() could not return the second.
    if (m_mips.count(place) != 0)
        throw std::logic_error("SegBuilder::addMip: the place has a projection already");
    const std::int64_t id = m_transaction
                                ->addMip(location, cycle,
                                         riPlane(rows, columns, location, static_cast<int>(cycle.unsignedValue()),
                                                 1.33f, 0.001f, 1.33, 1.40, elapsedSeconds))
                                .second;
    m_mips.emplace(place, id);
    return id;
}

// Also finds the projections that addMask() stored by itself; a place without one throws
// std::out_of_range.
std::int64_t SegBuilder::mipAt(const Location& location, CycleId cycle) const
{
    return m_mips.at(std::make_pair(location.quickID(), cycle.unsignedValue()));
}

// The implicit projection takes the mask's rows and columns. A test that needs another size or
// elapsed time calls addMip() before addMask(); calling it afterwards for the same place throws.
storage::MaskId SegBuilder::addMask(storage::ResultId result, storage::PopulationId population,
                                    const Location& location, CycleId cycle, const storage::MaskImage& mask)
{
    // A mask belongs to a measured place: its projection is stored first, once per place.
    if (m_mips.count(std::make_pair(location.quickID(), cycle.unsignedValue())) == 0)
        addMip(location, cycle, static_cast<int>(mask.shape()[0]), static_cast<int>(mask.shape()[1]), 12.5);
    return m_transaction->addMask(result, location, cycle, population, "value", mask);
}

// Unlike addMask(), this stores no projection for the place.
void SegBuilder::addMaskObjects(storage::ResultId result, storage::PopulationId objectsPopulation,
                                storage::PopulationId maskPopulation, const Location& location, CycleId cycle,
                                const std::unordered_set<std::int64_t>& objects)
{
    m_transaction->addMaskObjects(result, objectsPopulation, maskPopulation, location, cycle, objects);
}

// Each pair is a cell index and its value; the result, projection, population and metric are
// shared by the whole list and go to the storage in one call.
void SegBuilder::addMetricValues(storage::ResultId result, storage::PopulationId population, std::int64_t mipId,
                                 storage::MetricId metric, const std::vector<std::pair<std::int64_t, double>>& values)
{
    std::vector<storage::MetricValueEntry> entries;
    entries.reserve(values.size());
    for (const auto& [index, value] : values)
        entries.push_back({result, mipId, population, metric, storage::CellIndex(index), value});
    m_transaction->storeMetrics(entries);
}

void SegBuilder::addMetricStats(storage::ResultId result, storage::PopulationId population, std::int64_t mipId,
                                storage::MetricId metric, const stats::Stats& statistics)
{
    m_transaction->storeMetricsPerWell({{result, mipId, population, metric, statistics}});
}

// Has to be the last call of a builder whose data should stay, since the destructor rolls back
// what is still open.
void SegBuilder::commit()
{
    ASSERT_TRUE(m_transaction->commit());
}

} // namespace zv::data_ops::testing
