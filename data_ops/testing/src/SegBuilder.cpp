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

Location locationAt(int column, int row, int number)
{
    return Location(WellAddress(column, row, "A1"), Position(Distance(1e-6 * column), Distance(-2e-6), Distance(0.0)),
                    number, "location", "Location");
}

storage::MaskImage maskOf(std::size_t rows, std::size_t columns, std::initializer_list<unsigned short> labels)
{
    if (labels.size() != rows * columns)
        throw std::invalid_argument("maskOf: the labels do not fill the shape");
    storage::MaskImage mask({rows, columns});
    std::copy(labels.begin(), labels.end(), mask.data());
    return mask;
}

framedata::RIPlane riPlane(int rows, int columns, const Location& location, int cycle, float first, float step,
                           double minRI, double maxRI)
{
    const annotations::Annotations base(annotations::Annotations::Seconds(12.5), location, 17, cycle);
    const annotations::RIVol volume(annotations::RIVol::VoxelSize(Distance(1.5e-7), Distance(1.5e-7), Distance(2e-7)),
                                    96, "water", RIType(1.333), RIType(minRI), RIType(maxRI), false, true, 95, 120.5,
                                    base);
    const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    auto pixels = std::make_unique<float[]>(count);
    for (std::size_t i = 0; i < count; ++i)
        pixels[i] = first + step * static_cast<float>(i);
    return framedata::RIPlane({rows, columns}, std::move(pixels), annotations::RIPlane(volume, 0));
}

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

SegFile::SegFile() : m_path(m_folder.path() / "file.seg"), m_store(storage::StorageType::Sqlite3)
{
    m_storage = &m_store.openSegmentation(m_path);
}

SegFile::~SegFile()
{
    m_store.closeCurrentSegmentation();
}

SegBuilder::SegBuilder(storage::SegmentationStorage& storage) : m_transaction(storage.writeTransaction()) {}

SegBuilder::~SegBuilder()
{
    if (m_transaction->isOpen())
        m_transaction->rollback();
}

storage::ResultId SegBuilder::addResult(const std::string& name, std::optional<storage::ResultId> parent)
{
    storage::ResultEntry::Protocol protocol;
    protocol.name = name;
    return m_transaction->addResult(name, protocol, storage::CycleRange{0, 1, 1}, parent, std::nullopt).id;
}

storage::PopulationId SegBuilder::addPopulation(storage::ResultId result, storage::PopulationId population,
                                                const std::string& name, const std::vector<std::string>& colors)
{
    const storage::Colormap colormap = colors.empty() ? storage::Colormap() : storage::Colormap(colors, {}, "Bullets");
    return m_transaction->addPopulation(population, name, name, result, colormap, true, true, true, true, true, true);
}

storage::MaskId SegBuilder::addMask(storage::ResultId result, storage::PopulationId population,
                                    const Location& location, CycleId cycle, const storage::MaskImage& mask)
{
    // A mask belongs to a measured place: its projection is stored first, once per place.
    const auto place = std::make_pair(location.quickID(), cycle.unsignedValue());
    if (m_places.insert(place).second)
        m_transaction->addMip(location, cycle,
                              riPlane(static_cast<int>(mask.shape()[0]), static_cast<int>(mask.shape()[1]), location,
                                      static_cast<int>(cycle.unsignedValue())));
    return m_transaction->addMask(result, location, cycle, population, "value", mask);
}

void SegBuilder::addMaskObjects(storage::ResultId result, storage::PopulationId objectsPopulation,
                                storage::PopulationId maskPopulation, const Location& location, CycleId cycle,
                                const std::unordered_set<std::int64_t>& objects)
{
    m_transaction->addMaskObjects(result, objectsPopulation, maskPopulation, location, cycle, objects);
}

void SegBuilder::commit()
{
    ASSERT_TRUE(m_transaction->commit());
}

} // namespace zv::data_ops::testing
