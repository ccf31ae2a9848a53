#pragma once

// What the segmentation extraction tests read back: whole files, the files below a folder, and
// what one run of a coordinator reported on the test's thread.

#include <data_ops/DataOps.h>
#include <data_ops/DataOpsEvents.h>

#include <record_store/MaskEntry.h>

#include <QObject>
#include <QString>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zv::data_ops::test {

/// A side x side mask: label 1 in the top half, 2 in the bottom half.
inline storage::MaskImage halvesMask(std::size_t side = 64)
{
    storage::MaskImage mask({side, side});
    for (std::size_t i = 0; i < side * side; ++i)
        mask.data()[i] = i < side * side / 2 ? 1 : 2;
    return mask;
}

inline std::string readAll(const boost::filesystem::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Every file below folder, as paths relative to it.
inline std::set<std::string> filesBelow(const boost::filesystem::path& folder)
{
    namespace fs = boost::filesystem;
    std::set<std::string> files;
    if (!fs::exists(folder))
        return files;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        if (fs::is_regular_file(it->symlink_status()))
            files.insert(it->path().lexically_relative(folder).string());
    }
    return files;
}

/// What a run reported on the test's thread.
struct ExtractionRun
{
    std::vector<std::string> errors;
    std::vector<boost::filesystem::path> opened;
    bool done = false;

    void attach(IPhaseCoordinator& coordinator)
    {
        DataOpsEvents& events = coordinator.events();
        QObject::connect(&events, &DataOpsEvents::extractError, &events,
                         [this](const QString& message) { errors.push_back(message.toStdString()); });
        QObject::connect(&events, &DataOpsEvents::extractDone, &events, [this] { done = true; });
    }
    FolderOpener opener()
    {
        return [this](const boost::filesystem::path& folder) { opened.push_back(folder); };
    }
};

} // namespace zv::data_ops::test
