/*
 * Resolves the folder of mock data: a path taken from the command line wins, otherwise it is the
 * "mock" folder under a root named by the environment or the build.
 */
#include "zvtools/MockDataPathArgument.h"

#include <foundation/PathUtils.h>

#include <boost/filesystem/operations.hpp>

#include <cstdlib>

#ifndef ZV_TEST_DATA_ROOT_DEFAULT
#error "ZV_TEST_DATA_ROOT_DEFAULT is set by the build"
#endif

namespace zv {

const boost::filesystem::path& testDataRoot()
{
    // Evaluated once, on the first call, so later changes to the environment variable have no
    // effect. An empty variable counts as unset.
    static const boost::filesystem::path root = [] {
        const char* fromEnvironment = std::getenv("ZV_TEST_DATA_ROOT");
        return pathFromString(fromEnvironment && *fromEnvironment ? fromEnvironment : ZV_TEST_DATA_ROOT_DEFAULT);
    }();
    return root;
}

const boost::filesystem::path& MockDataPathArgument::defaultPath()
{
    static const boost::filesystem::path path = testDataRoot() / "mock";
    return path;
}

boost::filesystem::path MockDataPathArgument::value() const
{
    return m_path.empty() ? defaultPath() : m_path;
}

QCommandLineOption MockDataPathArgument::option() const
{
    return QCommandLineOption(QStringLiteral("mock_data"), QStringLiteral("path to the MOCK data folder"),
                              QStringLiteral("mock_data"), qstringFromPath(defaultPath()));
}

bool MockDataPathArgument::parse(const QString& value)
{
    // Stored before the check, so value() returns a non-empty path even when parse() gives false.
    m_path = pathFromQString(value);
    boost::system::error_code error;
    return boost::filesystem::is_directory(m_path, error);
}

} // namespace zv
