/*
 * Opens a TIFF file for writing and turns a failed open into an exception with a message the user
 * can act on. Before throwing, it removes an empty file the attempt may have left.
 */
#include "impl/OnDiskTiffBuilder.h"

#include "data_ops/LogAndThrow.h"
#include "data_ops/LongPaths.h"
#include "utils/TiffFiles.h"

#include <framestore/serialization/tiffutils.h>
#include <zvtools/Exception.h>

#include <QString>

#include <boost/filesystem/operations.hpp>

#include <string>

namespace zv::data_ops {

namespace {

constexpr qsizetype SHORT_PATH_LIMIT = 260;

} // namespace

TiffFile openTiffForWriting(const boost::filesystem::path& path, bool bigTiff)
{
    TiffFile file = openTiffFile(path, bigTiff ? "w8" : "w");
    if (file.tif)
        return file;
    // An open whose header did not fit (a full disk) may leave an empty file: it is no image.
    boost::system::error_code ignored;
    // A file with content is kept. If its size cannot be read, file_size returns a nonzero value,
    // so it is kept too.
    if (boost::filesystem::is_regular_file(path, ignored) && boost::filesystem::file_size(path, ignored) == 0)
        boost::filesystem::remove(path, ignored);
    // Counts UTF-16 units, not the bytes of the string: an "é" takes two bytes in UTF-8 but counts
    // as one.
    const qsizetype length = QString::fromStdString(path.string()).size();
    if (length >= SHORT_PATH_LIMIT && !longPathsEnabled())
        logAndThrow<RuntimeError>(ZV_HERE, "Path is too long: " + std::to_string(length)
                                               + ". Please move the .seg or .xvol somewhere else for export.");
    logAndThrow<RuntimeError>(ZV_HERE, std::string(tiffutils::WRITE_ERROR_MESSAGE) + " (" + path.string() + ": "
                                           + *file.error + ")");
}

} // namespace zv::data_ops
