#pragma once

// The application configuration of a test (the grid-scan overlap of the stitching), in a folder
// of the test's own.

#include <definitions/sarnik/zv_paths.h>
#include <testsupport/TemporaryDir.h>

#include <boost/filesystem/path.hpp>

#include <memory>

namespace zv::data_ops::testing {

class AppConfigFolder
{
public:
    AppConfigFolder()
        : m_path(std::make_shared<boost::filesystem::path>(boost::filesystem::path(m_folder.path().string())
                                                           / "appconfig.xml"))
    {
        zv::tests::pushTestingAppConfigPath(m_path);
    }

private:
    zv::test::TemporaryDir m_folder;
    std::shared_ptr<boost::filesystem::path> m_path;
};

} // namespace zv::data_ops::testing
