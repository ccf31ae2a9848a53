#pragma once

// A Python distribution named by its version, and the names and folders derived from it. Only
// names are computed here: nothing checks that a distribution is installed.

#include <foundation/VersionNumber.h>

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace zv::kelvo_analytics {

class PythonDistrib : public VersionNumber
{
public:
    explicit PythonDistrib(const VersionNumber& version);
    PythonDistrib(std::uint64_t major, std::uint64_t minor, std::uint64_t patch);
    PythonDistrib(const PythonDistrib&) = default;
    PythonDistrib& operator=(const PythonDistrib&) = default;
    virtual ~PythonDistrib();

    /// Three or four numbers (VersionNumber::fromFullString, whose error it lets through); always a
    /// plain distribution, installed under the public data folder.
    static std::unique_ptr<PythonDistrib> fromFullString(const std::string& text);

    /// The interpreter's path inside an installed distribution.
    static const boost::filesystem::path& relativeExe();

    /// "3.7.4": the first three parts.
    std::string str() const;
    /// "python37": major and minor side by side.
    std::string longName() const;
    /// "-py37-win64.whl": the suffix of binary libraries built for it in application modules.
    std::string whlSuffix() const;
    /// "python-3.7.4-win64.whl": its installation package among the application modules.
    std::string packageName() const;

    /// <public data folder>/python/<str>.
    virtual boost::filesystem::path installPath() const;
    /// installPath (as the class at hand gives it) joined with the interpreter's relative name.
    boost::filesystem::path exe() const;
};

/// The distribution that comes with the application: Python 3.7.4 in the "python" folder beside
/// the binaries.
class EmbeddedPython : public PythonDistrib
{
public:
    EmbeddedPython();

    boost::filesystem::path installPath() const override;
};

} // namespace zv::kelvo_analytics
