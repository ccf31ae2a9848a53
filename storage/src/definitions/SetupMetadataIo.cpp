/*
 * Keeps presets as one JSON file each in a folder, named after the preset's display name. Reading
 * goes through forEachPreset, which hands each parsed group to a callback and turns an exception
 * from it into a skipped file, so one bad preset does not cost the others. Writing and deleting
 * both go through presetFile, so they agree on the path and refuse the same names. A missing
 * folder makes the readers throw, while the writers and the delete return false.
 */
#include "storage/definitions/SetupMetadataIo.h"

#include <definitions/stage/WellPlate.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <foundation/FileUtils.h>
#include <logging/LogAndThrow.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <QFile>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>

namespace zv::storage {

namespace bfs = boost::filesystem;

namespace {

std::shared_ptr<spdlog::logger> storageLogger()
{
    return logger::getLogger("Storage");
}

// The error_code overload does not throw for a path that is missing or cannot be queried; the
// answer is then false.
bool isFolder(const bfs::path& folder)
{
    boost::system::error_code error;
    return bfs::is_directory(folder, error);
}

void requireFolder(const bfs::path& folder)
{
    if (!isFolder(folder))
        throw std::runtime_error("path given is not a directory: " + folder.string());
}

/// "<folder>/<name>.json", or nothing when the name cannot name a file directly in the folder.
std::optional<bfs::path> presetFile(const bfs::path& folder, const std::string& name)
{
    // A name that is no UTF-8 would reach the disk through a QString changed, under a name that
    // no later read or delete finds.
    if (!isValidUtf8(name)) {
        // The name is left out of this message because its bytes are not valid text.
        // isValidPresetName would refuse it too, but with the general warning below.
        storageLogger()->error(logger::located(ZV_HERE, "Refusing preset name: the display name is not valid UTF-8"));
        return std::nullopt;
    }
    if (!isValidPresetName(name)) {
        storageLogger()->warn(logger::located(ZV_HERE, "Refusing preset name \"" + name + "\""));
        return std::nullopt;
    }
    const bfs::path file = folder / (name + ".json");
    // Judges the composed path as well as the characters of the name: the file must sit directly
    // in the folder and keep its whole name.
    if (file.parent_path().lexically_normal() != folder.lexically_normal() || file.filename() != name + ".json") {
        storageLogger()->warn(logger::located(ZV_HERE, "Refusing preset name \"" + name + "\""));
        return std::nullopt;
    }
    return file;
}

/// Calls read(group) for every regular "*.json" file of the folder in listing order; a file that
/// fails to read or convert is skipped with a warning.
void forEachPreset(const bfs::path& folder, const std::function<void(const GroupProperty&)>& read)
{
    boost::system::error_code error;
    // The error_code forms keep a failed open or step from throwing. Either one ends the loop, and
    // the presets already handed to read stay with the caller.
    for (bfs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const bfs::path& path = entry->path();
        if (path.extension() != ".json")
            continue;
        boost::system::error_code statusError;
        if (!bfs::is_regular_file(entry->status(statusError))) {
            storageLogger()->warn(logger::located(ZV_HERE, "Skipping preset entry that is no file: " + path.string()));
            continue;
        }
        // The try also covers the callback, so a reader rejects a preset by throwing a
        // std::exception from read.
        try {
            const std::shared_ptr<Property> property = byteArrayToProperty(readFile(path));
            // The cast gives null when the file holds some other kind of property.
            const auto group = std::dynamic_pointer_cast<GroupProperty>(property);
            if (!group)
                throw std::runtime_error("not a property group");
            read(*group);
        } catch (const std::exception& e) {
            storageLogger()->warn(
                logger::located(ZV_HERE, "Skipping preset file " + path.string() + ": " + std::string(e.what())));
        }
    }
    if (error)
        storageLogger()->warn(
            logger::located(ZV_HERE, "Listing of " + folder.string() + " ended early: " + error.message()));
}

/// failure, when given, receives why the record was not written.
bool writePreset(const Property& record, const bfs::path& folder, std::string* failure = nullptr)
{
    // Returns false so that a failing branch can store its reason and leave in one statement.
    const auto refuse = [failure](std::string why) {
        if (failure)
            *failure = std::move(why);
        return false;
    };
    if (!isFolder(folder))
        return refuse("there is no folder " + folder.string());
    const auto file = presetFile(folder, record.displayName());
    if (!file)
        return refuse("\"" + record.displayName() + "\" cannot name a file");
    try {
        propertyToFile(record, *file);
    } catch (const std::exception& e) {
        storageLogger()->error(logger::located(ZV_HERE, "Could not write preset " + file->string() + ": " + e.what()));
        return refuse(e.what());
    }
    return true;
}

} // namespace

bool isValidPresetName(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || !isValidUtf8(name))
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // The cast matters where char is signed: the UTF-8 byte 0xC3 would compare as -61, count
        // as below 0x20 and rule out every accented name.
        const auto byte = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f;
    });
}

std::vector<FluoParametersList> readFluoParams(const bfs::path& folder)
{
    requireFolder(folder);
    std::vector<FluoParametersList> lists;
    forEachPreset(folder, [&](const GroupProperty& group) {
        FluoParametersList list(group);
        // The display name comes from the file's content, not from its file name, so it is checked
        // again here; a list with a refused name could not be written back.
        if (!isValidPresetName(list.displayName()))
            throw std::runtime_error("refused display name \"" + list.displayName() + "\"");
        lists.push_back(std::move(list));
    });
    return lists;
}

bool writeFluoParams(const FluoParametersList& list, const bfs::path& folder)
{
    return writePreset(list, folder);
}

SetupMetadataMap getSetupMetadataMap(const bfs::path& folder, double gridscanOverlap)
{
    requireFolder(folder);
    SetupMetadataMap setups;
    forEachPreset(folder, [&](const GroupProperty& group) {
        SetupMetadata setup(group);
        if (!isValidPresetName(setup.displayName()))
            throw std::runtime_error("refused display name \"" + setup.displayName() + "\"");
        // The caller's overlap replaces whatever value the file held.
        setup.gridscanOverlap().setValue(gridscanOverlap);
        try {
            const WellPlate upgraded = stage::WellplateCatalogue::upgrade(setup.acquisitionSettings().wellplate());
            // A plate that the catalogue could not bring to the current version leaves the whole
            // setup out of the map, without a log entry.
            if (upgraded.version() != WellPlate::currentVersion())
                return;
            setup.acquisitionSettings().wellplate() = upgraded;
        } catch (const OutOfRange&) {
            storageLogger()->warn("Disabling setup {} due to invalid wellplate model", setup.name());
            return;
        }
        // emplace does not overwrite: when two files carry the same display name, the later one in
        // listing order leaves the earlier entry as it is.
        setups.emplace(setup.displayName(), std::move(setup));
    });
    return setups;
}

bool saveSetupMetadata(const SetupMetadata& setup, const bfs::path& folder, std::string* failure)
{
    return writePreset(setup, folder, failure);
}

bool deleteSetupMetadata(const std::string& name, const bfs::path& folder)
{
    if (!isFolder(folder))
        return false;
    const auto file = presetFile(folder, name);
    if (!file)
        return false;
    // Also false when no such file exists, so the caller cannot tell that from a refused name or a
    // failed removal.
    return QFile::remove(QString::fromStdString(file->string()));
}

} // namespace zv::storage
