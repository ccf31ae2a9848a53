#pragma once

// Preset files kept outside any acquisition: fluorescence parameter lists and acquisition set-ups,
// one JSON file per record (its property JSON), named after the record's display name plus
// ".json", directly inside a folder the caller gives (set-ups: zv::getSetupMetadatasDirPath()).
//
// Display names come from the user interface and become file names: names that are empty, "." or
// "..", that are not valid UTF-8, that hold "/", "\", NUL or a control character, or whose file
// would not lie directly in the folder are refused by every function (writes and deletes return
// false, a name that is no UTF-8 with an error in the log; readers skip the record with a
// warning). The display name inside the JSON is kept as typed. Files are replaced
// all at once (temporary file, then rename).

#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/fluo/FluoParameters.h>

#include <boost/filesystem/path.hpp>

#include <string>
#include <unordered_map>
#include <vector>

namespace zv::storage {

using SetupMetadataMap = std::unordered_map<std::string, SetupMetadata>;

/// Whether name can name a preset file directly inside a folder (see above).
bool isValidPresetName(const std::string& name);

/// Every list of the folder's regular "*.json" files (case-sensitive extension), in listing order.
/// A file that cannot be read or is no fluorescence parameter list is skipped with a warning.
/// std::runtime_error "path given is not a directory: <folder>" when folder is none.
std::vector<FluoParametersList> readFluoParams(const boost::filesystem::path& folder);
/// Writes (or replaces) "<display name>.json"; false when the folder is none, the name is refused
/// or the file cannot be written.
bool writeFluoParams(const FluoParametersList& list, const boost::filesystem::path& folder);

/// The set-ups of the folder's regular "*.json" files by display name (the first met of a name
/// stays), each with gridscanOverlap set to the given value and its well plate upgraded through
/// the plate catalogue. Set-ups whose plate is not of the current plate version are left out
/// silently, those whose plate model is unknown with a warning; unreadable files with a warning.
/// std::runtime_error "path given is not a directory: <folder>" when folder is none.
SetupMetadataMap getSetupMetadataMap(const boost::filesystem::path& folder, double gridscanOverlap);
/// Writes (or replaces) "<display name>.json"; false as writeFluoParams, with the reason in
/// failure when one is given (the system's error text of a write that failed).
bool saveSetupMetadata(const SetupMetadata& setup, const boost::filesystem::path& folder,
                       std::string* failure = nullptr);
/// Removes "<name>.json"; false when the folder is none, the name is refused or no such file was
/// removed.
bool deleteSetupMetadata(const std::string& name, const boost::filesystem::path& folder);

} // namespace zv::storage
