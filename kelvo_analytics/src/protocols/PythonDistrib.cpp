#include "kelvo_analytics/protocols/PythonDistrib.h"

#include <definitions/sarnik/zv_paths.h>

#include <fmt/format.h>

namespace zv::kelvo_analytics {

PythonDistrib::PythonDistrib(const VersionNumber& version) : VersionNumber(version) {}

PythonDistrib::PythonDistrib(std::uint64_t major, std::uint64_t minor, std::uint64_t patch)
    : VersionNumber(major, minor, patch, 0)
{
}

PythonDistrib::~PythonDistrib() = default;

std::unique_ptr<PythonDistrib> PythonDistrib::fromFullString(const std::string& text)
{
    return std::make_unique<PythonDistrib>(VersionNumber::fromFullString(text));
}

const boost::filesystem::path& PythonDistrib::relativeExe()
{
    // python.exe at the top of a Windows distribution; bin/python3 in a POSIX one.
    static const boost::filesystem::path exe = boost::filesystem::path("bin") / "python3";
    return exe;
}

std::string PythonDistrib::str() const
{
    return fmt::format("{}.{}.{}", value(Major), value(Minor), value(Patch));
}

std::string PythonDistrib::longName() const
{
    return fmt::format("python{}{}", value(Major), value(Minor));
}

std::string PythonDistrib::whlSuffix() const
{
    return fmt::format("-py{}{}-win64.whl", value(Major), value(Minor));
}

std::string PythonDistrib::packageName() const
{
    return "python-" + str() + "-win64.whl";
}

boost::filesystem::path PythonDistrib::installPath() const
{
    return getPublicQuorDirPath() / "python" / str();
}

boost::filesystem::path PythonDistrib::exe() const
{
    return installPath() / relativeExe();
}

EmbeddedPython::EmbeddedPython() : PythonDistrib(3, 7, 4) {}

boost::filesystem::path EmbeddedPython::installPath() const
{
    return getPythonPath();
}

} // namespace zv::kelvo_analytics
