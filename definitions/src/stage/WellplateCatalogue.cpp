/*
 * Loads plate models from JSON files into one master table shared by the process, and hands out
 * catalogues that combine those models with a coordinate system. The table is filled under a mutex
 * on first use, and each new catalogue copies it, sets its own coordinates on the copies and
 * checks that the four standard models are present. Upgrading works on the master table directly
 * and replaces an old plate with its current model. A test hook can point the table at another
 * folder and force a new fill.
 */
#include "definitions/stage/WellplateCatalogue.h"

#include "definitions/LogAndThrow.h"

#include <foundation/PathUtils.h>
#include <foundation/ProcessUtils.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <QDir>
#include <QFile>

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <mutex>

namespace zv::stage {

namespace {

using definitions::logAndThrow;

const char* const WELLPLATES_FOLDER = "wellplates";

// Malformed text makes the Boost generator throw std::runtime_error, which is passed on to the
// caller.
boost::uuids::uuid uuidFromText(const std::string& text)
{
    return boost::uuids::string_generator()(text);
}

struct PlateTable
{
    // Guards the other members; both masterPlates and the test hook take it before touching them.
    std::mutex mutex;
    // Kept apart from the map because a folder without plate files gives an empty map that still
    // counts as filled.
    bool filled = false;
    WellplateCatalogue::Plates plates;
    boost::filesystem::path testingFolder;
};

PlateTable& plateTable()
{
    // A local static is built on the first call, and the language makes that safe when several
    // threads arrive together.
    static PlateTable table;
    return table;
}

// Reads testingFolder, so the caller must hold the table's mutex. An empty path selects the folder
// beside the program's binaries.
QString platesFolder(const PlateTable& table)
{
    const boost::filesystem::path base =
        table.testingFolder.empty() ? system::binFolder() / WELLPLATES_FOLDER : table.testingFolder;
    return qstringFromPath(base);
}

WellplateCatalogue::Plates readPlateFiles(const QString& folder)
{
    QDir dir(folder);
    if (!dir.exists()) {
        const std::string message = "Missing wellplates folder";
        logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    dir.setNameFilters({QStringLiteral("*.json")});

    WellplateCatalogue::Plates plates;
    for (const QFileInfo& entry : dir.entryInfoList()) {
        QFile file(entry.absoluteFilePath());
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
        const std::shared_ptr<Property> root = JsonSerializer(bytes).deserialize();
        const auto* group = dynamic_cast<const GroupProperty*>(root.get());
        if (group == nullptr) {
            const std::string message = "Not a wellplate file: " + entry.fileName().toStdString();
            logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
        }
        // The coordinates are only a placeholder here; the catalogue constructor and upgrade
        // overwrite them in their copies.
        WellPlate plate(CoordinateSystem(), *group);
        const boost::uuids::uuid uuid = uuidFromText(plate.uuid().value());
        // Keys are parsed identifiers, so two files whose UUIDs differ only in letter case still
        // collide. The first file's plate is not overwritten; the whole load fails instead.
        if (!plates.emplace(uuid, plate).second) {
            const std::string message = "Duplicate UUID detected: " + plate.uuid().value();
            logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
        }
    }
    return plates;
}

/// The master table, filled from the plate files on first use. A failed fill leaves it empty
/// and unfilled, so that the next use tries again.
const WellplateCatalogue::Plates& masterPlates()
{
    PlateTable& table = plateTable();
    // Held during the file reading too, so threads that arrive together wait for one fill rather
    // than each reading the folder.
    std::lock_guard<std::mutex> lock(table.mutex);
    if (!table.filled) {
        WellplateCatalogue::Plates plates = readPlateFiles(platesFolder(table));
        table.plates = std::move(plates);
        table.filled = true;
    }
    return table.plates;
}

const std::map<std::string, boost::uuids::uuid>& legacyNames()
{
    // Built on first call because the model identifiers are defined further down and initialised
    // later; a map at namespace scope here would copy them too early.
    static const std::map<std::string, boost::uuids::uuid> names = {
        {"96-Well Incubator", WellplateCatalogue::model96Wells14mm},
        {"Four Dish Incubator", WellplateCatalogue::model4Dish},
        {"One Dish Placeholder", WellplateCatalogue::model1Dish}};
    return names;
}

} // namespace

const boost::uuids::uuid WellplateCatalogue::model1Dish = uuidFromText("22ae547e-de2b-4071-b452-659df53dfc7f");
const boost::uuids::uuid WellplateCatalogue::model4Dish = uuidFromText("ee1c8401-614f-4c20-a849-465288581dfd");
const boost::uuids::uuid WellplateCatalogue::model96Wells14mm = uuidFromText("8ad28215-66e5-4b4c-a9a2-aea7730a54d0");
const boost::uuids::uuid WellplateCatalogue::model96Wells6mm = uuidFromText("62be23a5-3189-4cdb-b205-2f4fa73fc076");

WellplateCatalogue::WellplateCatalogue(const CoordinateSystem& coordinates) : m_coordinates(coordinates)
{
    // Works on a copy so that setting coordinates below concerns this catalogue alone. That relies
    // on a copied WellPlate having children of its own.
    m_plates = masterPlates();
    for (auto& entry : m_plates)
        entry.second.coordinates() = m_coordinates;

    const std::pair<const boost::uuids::uuid*, const char*> required[] = {{&model1Dish, "1 Dish"},
                                                                          {&model96Wells6mm, "96WP 6mm"},
                                                                          {&model96Wells14mm, "96WP 14.4mm"},
                                                                          {&model4Dish, "4 Dish"}};
    // Stops at the first model missing, in the order listed; without the four-dish file the
    // message ends in "4 Dish".
    for (const auto& [uuid, name] : required) {
        if (m_plates.find(*uuid) == m_plates.end()) {
            const std::string message = std::string("Missing standard UUID : ") + name;
            logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
        }
    }
}

WellplateCatalogue::WellplateCatalogue(const WellplateCatalogue& other) = default;
WellplateCatalogue& WellplateCatalogue::operator=(const WellplateCatalogue& other) = default;
WellplateCatalogue::~WellplateCatalogue() = default;

const WellPlate& WellplateCatalogue::at(const boost::uuids::uuid& uuid) const
{
    // An identifier that is not in the catalogue throws std::out_of_range.
    return m_plates.at(uuid);
}

const WellPlate& WellplateCatalogue::at(const std::string& uuid) const
{
    return at(uuidFromText(uuid));
}

WellplateCatalogue::Plates::const_iterator WellplateCatalogue::begin() const
{
    return m_plates.begin();
}

WellplateCatalogue::Plates::const_iterator WellplateCatalogue::end() const
{
    return m_plates.end();
}

std::uint64_t WellplateCatalogue::size() const
{
    return m_plates.size();
}

const CoordinateSystem& WellplateCatalogue::coordinates() const
{
    return m_coordinates;
}

// Looks the plate up by its UUID, or by its old name if it carries emptyUUID: "Four Dish
// Incubator" leads to model4Dish. A plate that cannot be matched is returned unchanged with a
// warning, so callers cannot assume that the result is a catalogue model.
WellPlate WellplateCatalogue::upgrade(const WellPlate& plate)
{
    const Plates& plates = masterPlates();
    boost::uuids::uuid key;
    if (plate.uuid().value() != WellPlate::emptyUUID) {
        key = uuidFromText(plate.uuid().value());
    } else {
        const auto legacy = legacyNames().find(plate.wp_name().value());
        if (legacy == legacyNames().end()) {
            logger::getLogger("Definitions")
                ->warn("{}:{} No such wellplate name: {}", ZV_HERE, plate.wp_name().value());
            return plate;
        }
        key = legacy->second;
    }
    const auto found = plates.find(key);
    if (found == plates.end()) {
        logger::getLogger("Definitions")->warn("{}:{} No such wellplate name: {}", ZV_HERE, plate.wp_name().value());
        return plate;
    }
    WellPlate upgraded = found->second;
    // Only the coordinates survive from the old plate; dimensions, margins and volume limits now
    // come from the plate file.
    upgraded.coordinates() = plate.coordinates();
    return upgraded;
}

} // namespace zv::stage

namespace zv::tests {

// Drops the loaded plates so that the next use reads the given folder; an empty path goes back to
// the default one. Catalogues that already exist keep the plates they copied.
void setTestingWellplatesFolder(const boost::filesystem::path& folder)
{
    auto& table = stage::plateTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.testingFolder = folder;
    table.plates.clear();
    table.filled = false;
}

} // namespace zv::tests
