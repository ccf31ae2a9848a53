#pragma once

// The archive of the newer (metadata-set) index form in tests/data, written by hand: a folder and
// the same files zipped. Tests work on copies and change them with editJson.

#include <storage/accessors/ZipAccessor.h>
#include <zvtools/JsonSerializer.h>

#include <json/value.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

namespace zv::test {

inline const std::filesystem::path MDS_FIXTURE = std::filesystem::path(STORAGE_TEST_DATA_DIR) / "mds_archive";
inline const std::filesystem::path ZIPPED_MDS_FIXTURE =
    std::filesystem::path(STORAGE_TEST_DATA_DIR) / "mds_archive.vol";

inline std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// A folder copy of the fixture archive at the path.
inline std::filesystem::path copyMdsFixture(const std::filesystem::path& path)
{
    std::filesystem::copy(MDS_FIXTURE, path, std::filesystem::copy_options::recursive);
    return path;
}

/// The folder's files zipped into an archive at the path, by the archive's own zip writer.
inline void zipFolder(const std::filesystem::path& folder, const std::filesystem::path& archive)
{
    storage::open_mode mode = storage::CREATE;
    storage::ZipAccessor zip(archive.string(), mode, nullptr);
    zip.open(storage::CREATE);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            zip.writeFile(QByteArray::fromStdString(readText(entry.path())),
                          std::filesystem::relative(entry.path(), folder).generic_string());
    zip.close();
}

/// Rewrites a JSON file of a copied fixture.
inline void editJson(const std::filesystem::path& path, const std::function<void(Json::Value&)>& edit)
{
    Json::Value root = parseFromString(readText(path));
    edit(root);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << writeToString(root, true);
}

/// An annotation entry of the JSON form.
inline Json::Value annotation(const std::string& key, const std::string& type, const Json::Value& value)
{
    Json::Value entry;
    entry["k"] = key;
    entry["t"] = type;
    entry["v"] = value;
    return entry;
}

/// Every file and folder below the folder, with the content of the files.
inline std::map<std::filesystem::path, std::string> snapshot(const std::filesystem::path& folder)
{
    std::map<std::filesystem::path, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        files[entry.path()] = entry.is_regular_file() ? readText(entry.path()) : std::string("<folder>");
    return files;
}

} // namespace zv::test
