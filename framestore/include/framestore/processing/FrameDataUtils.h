#pragma once

// Names of frames: the unique name that storage and analysis key images by (a stored form:
// written and parsed here only), readable names for views and exported files, and the two
// ways of numbering the slices of a stack.

#include <definitions/ImageIdentifier.h>
#include <definitions/stage/Location.h>

#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace zv::framedata::utils {

/// "<cycle:05>_<location quickID:07>_<grid-scan index:02>_<content token>", numbers never cut.
/// Throws zv::LogicError for a content other than RI, fluorescence, MIP or white light.
QString makeUniqueName(const ImageIdentifier& id);

/// The identifier a unique name stands for; the location is looked up by its quickID in
/// locations (std::out_of_range when missing). The grid-scan field is optional (-1 when absent).
/// Throws zv::RuntimeError for a malformed name or a number out of range.
ImageIdentifier parseUniqueName(const QString& name, const std::map<std::int64_t, const Location>& locations);

/// Readable name: [prefix sep] wellPrefix well [sep locationPrefix nn] [sep gridscanPrefix i]
/// [sep content].
std::string buildUniqueName(const ImageIdentifier& id, const std::string& prefix, bool withGridscan, bool withContent,
                            const std::string& separator, const std::string& wellPrefix,
                            const std::string& locationPrefix, const std::string& gridscanPrefix,
                            const std::string& joiner);

/// "Well B2, Location 03, Gridscan 4, RI MIP".
std::string makeUniqueNameForDisplay(const ImageIdentifier& id, const std::string& prefix, bool withGridscan,
                                     bool withContent);

/// "scan_wellB2_loc03_gridscan4_RI_MIP". The result is used as a file name inside the export
/// folder, so path separators and ".." in prefix become "_".
std::string makeUniqueNameForExport(const ImageIdentifier& id, const std::string& prefix, bool withGridscan,
                                    bool withContent);

/// index - (count - 1) / 2; zv::OutOfRange "Out of range index" unless index < count.
int convertZeroBasedSliceIndexToCenterBased(std::size_t index, std::size_t count);

/// index + (count - 1) / 2; zv::OutOfRange "Out of range index" unless it lies in [0, count).
std::size_t convertCenterBasedSliceIndexToZeroBased(int index, std::size_t count);

} // namespace zv::framedata::utils
