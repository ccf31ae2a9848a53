/*
 * Maps each location and gridscan position to the VolFileManager of its vol file. initialiseVol
 * registers one file held in the object itself, while initialiseXVol creates a manager per
 * position in a folder beside the xvol file and returns a record of each. get and the iterators
 * then read the same mapping, whose keys come from locationKey. clear, also run by the destructor,
 * closes what is open and deletes the managers made on the heap.
 */
#include "storage/xvol_files/LocationToVolFileManager.h"

#include "storage/LogAndThrow.h"
#include "storage/vol_files/VolFileManager.h"
#include "storage/xvol_files/XvolLayout.h"

#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <foundation/PathUtils.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>

#include <limits>
#include <vector>

namespace zv::storage {

namespace {

auto storageLogger()
{
    return logger::getLogger("Storage");
}

// A location with a single position yields {-1}, the mark for no gridscan that locationKey and
// volFileName recognise by its sign; three positions yield {0, 1, 2}. A location outside every
// area throws before area is dereferenced.
std::vector<int> gridscanIndices(const AcquisitionSettings& settings, const Location& location)
{
    const auto& areas = settings.areas();
    const auto area = areas.areaForLocation(location);
    if (area == areas.end())
        logAndThrow<LogicError>(ZV_HERE, "Location " + location.str() + " is not part of a valid area");
    const std::size_t positions = area->gridscan().size();
    if (positions <= 1)
        return {-1};
    std::vector<int> indices;
    indices.reserve(positions);
    for (std::size_t g = 0; g < positions; ++g)
        indices.push_back(static_cast<int>(g));
    return indices;
}

} // namespace

struct LocationToVolFileManager::Private
{
    // Held by value, so the mapping may point to it but clear must not delete it.
    VolFileManager defaultVolFile;
    Mapping mapping;
};

LocationToVolFileManager::LocationToVolFileManager() : m_d(std::make_unique<Private>()) {}

LocationToVolFileManager::~LocationToVolFileManager()
{
    clear(true);
}

// Packs both parts into one number: quickID 7 gives -7 without a gridscan and 70002 for position
// 2. With a positive quickID the sign separates the two kinds of key.
std::int64_t LocationToVolFileManager::locationKey(const Location& location, int gridscanIndex)
{
    const int maxPositions = static_cast<int>(acquisition::GridScan::MAX_GRIDSCAN_POSITION_COUNT);
    if (gridscanIndex >= maxPositions) {
        logAndThrow<LogicError>(ZV_HERE, "Cannot have more than " + std::to_string(maxPositions)
                                             + " gridscan positions for now...");
    }
    // 64 bits throughout: negating or scaling a 32-bit quickID could overflow.
    const std::int64_t quickId = location.quickID();
    if (gridscanIndex < 0)
        return -quickId;
    return quickId * 10000 + gridscanIndex;
}

// Used by initialiseVol when the settings list no location; the largest int in its well address
// keeps it apart from the wells of a real plate.
Location LocationToVolFileManager::placeholderLocation()
{
    constexpr int noWell = std::numeric_limits<int>::max();
    return Location(WellAddress(noWell, noWell, ""), Position(), 0, "location", "Location");
}

VolFileManager& LocationToVolFileManager::defaultVolFile() const
{
    return m_d->defaultVolFile;
}

LocationToVolFileManager::Mapping::const_iterator LocationToVolFileManager::begin() const
{
    return m_d->mapping.cbegin();
}

LocationToVolFileManager::Mapping::const_iterator LocationToVolFileManager::end() const
{
    return m_d->mapping.cend();
}

// Needs the index the file was registered under: -1 for a single position, otherwise 0 and up. For
// quickID 7, asking for 0 instead of -1 looks up 70000 rather than -7, and an unknown key throws.
VolFileManager& LocationToVolFileManager::get(const Location& location, int gridscanIndex) const
{
    const auto found = m_d->mapping.find(locationKey(location, gridscanIndex));
    if (found == m_d->mapping.end()) {
        logAndThrow<InvalidArgument>(ZV_HERE, "Location " + location.well().wellName() + "/"
                                                  + std::to_string(location.numberWithinWell().value()) + "/"
                                                  + std::to_string(gridscanIndex)
                                                  + " doesn't correspond to any registered Location");
    }
    return *found->second;
}

void LocationToVolFileManager::initialiseVol(const MicroscopeDescription& microscope,
                                             const AcquisitionSettings& acquisitionSettings,
                                             const AlgorithmSettings& algorithmSettings,
                                             const HardwareAutofocusSettings& hwafSettings,
                                             const boost::filesystem::path& path)
{
    const auto& locations = acquisitionSettings.locations();
    // Only the first location counts here: one vol file is created, under the key for index -1.
    const Location location = locations.empty() ? placeholderLocation() : locations[0];
    m_d->defaultVolFile.create(path, microscope, acquisitionSettings, algorithmSettings, hwafSettings, location, -1);
    m_d->mapping.emplace(locationKey(location, -1), &m_d->defaultVolFile);
}

VolMetaDataList LocationToVolFileManager::initialiseXVol(const MicroscopeDescription& microscope,
                                                         const AcquisitionSettings& acquisitionSettings,
                                                         const AlgorithmSettings& algorithmSettings,
                                                         const HardwareAutofocusSettings& hwafSettings,
                                                         const boost::filesystem::path& path, QObject* parent)
{
    const auto& locations = acquisitionSettings.locations();
    if (locations.empty())
        logAndThrow<LogicError>(ZV_HERE, "Acquisition settings don't have any location");
    const boost::filesystem::path folder = xvol::volFilesFolder(path);
    boost::filesystem::create_directories(folder);
    const boost::filesystem::path base = path.parent_path();

    std::vector<VolMetaData> records;
    for (const Location& location : locations) {
        storageLogger()->debug("{}:{} Adding vol file(s) for location {} (ID {})", ZV_HERE, location.str(),
                               location.quickID());
        for (const int g : gridscanIndices(acquisitionSettings, location)) {
            const std::int64_t key = locationKey(location, g);
            // Checked before the manager is allocated, so a collision leaks nothing and emplace
            // cannot silently keep the older entry.
            if (m_d->mapping.count(key) != 0)
                logAndThrow<LogicError>(ZV_HERE, "Locations collision");
            auto* manager = new VolFileManager(parent);
            // Registered before initialize runs: if that throws, clear still finds and deletes the
            // manager.
            m_d->mapping.emplace(key, manager);
            if (m_d->mapping.count(locationKey(location, g)) == 0) {
                logAndThrow<RuntimeError>(ZV_HERE, "No registered path for location " + location.str()
                                                       + ", index=" + std::to_string(g));
            }
            const boost::filesystem::path volPath = folder / xvol::volFileName(location, g);
            manager->initialize(volPath, microscope, acquisitionSettings, algorithmSettings, hwafSettings, location, g);
            // The path is stored relative to the xvol's folder, so the record still fits when both
            // are moved together: /data/run.xvol gives run_vol_files/ plus the file name.
            records.emplace_back(location, g, zv::relative(volPath, base), 0);
        }
    }
    storageLogger()->info("{}:{} {} vol files created", ZV_HERE, m_d->mapping.size());
    return VolMetaDataList(records, "");
}

void LocationToVolFileManager::clear(bool emergencyClose)
{
    for (const auto& [key, manager] : m_d->mapping) {
        if (manager->isOpen())
            manager->closeArchive(false, emergencyClose);
        if (manager != &m_d->defaultVolFile)
            delete manager;
    }
    // Emptied at once, since the entries of deleted managers now dangle; a second call then finds
    // nothing to do.
    m_d->mapping.clear();
}

} // namespace zv::storage
