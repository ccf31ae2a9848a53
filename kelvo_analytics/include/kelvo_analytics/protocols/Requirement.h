#pragma once

// A package that a protocol needs, read from the module's requirement lists: where it is
// installed, the name of its package file, its import name, the import test run with the
// protocol's interpreter and the library list file that protocol processes read at start-up.

#include <kelvo_analytics/protocols/PythonDistrib.h>

#include <zvtools/Exception.h>

#include <boost/filesystem/path.hpp>

#include <QString>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zv::storage {
class Accessor;
}

namespace zv::kelvo_analytics::protocols {

/// "Missing library: please reinstall the Application Module and contact Quorbel support if the
/// issue persists."
extern const char* const MISSING_LIBRARY_MESSAGE;

/// A package that should be installed and is not; its text is meant for the user.
struct MissingRequirement : public zv::Exception
{
    explicit MissingRequirement(const std::string& message) : zv::Exception(message) {}
    MissingRequirement(const MissingRequirement& other) = default;
    void raise() const override { throw *this; }
    MissingRequirement* clone() const override { return new MissingRequirement(*this); }
};

/// A value. With a distribution it is a Python library of "requirements.txt" (installed under
/// "libs"), without one a package of "requirements_bin.txt" (under "bin").
class Requirement
{
public:
    Requirement(std::string name, std::string version, std::optional<PythonDistrib> distrib);

    /// Names and versions equal (exactly), and both without distribution or both with equal
    /// version numbers.
    bool operator==(const Requirement& other) const;

    const std::string& name() const { return m_name; }
    const std::string& version() const { return m_version; }
    const std::optional<PythonDistrib>& distrib() const { return m_distrib; }

    bool isBinary() const;
    /// <public data folder>/libs/<distribution long name>/<name>/<version>, or
    /// <public data folder>/bin/<name>/<version> without distribution.
    boost::filesystem::path installPath() const;
    /// "<name>-<version>-py37-win64.whl" with a 3.7 distribution, "<name>-<version>-win64.whl"
    /// without.
    std::string wheelName() const;
    /// "numpy, v1.19.2 python37"; "jdk, v11" without distribution.
    std::string displayName() const;
    /// The first line of top_level.txt in the installed "<name with _>-<version>.dist-info"
    /// folder, else the name with "-" replaced by "_" when that folder holds METADATA; fails with
    /// zv::RuntimeError "Cannot open dist-info for library ..." otherwise.
    std::string importName() const;

private:
    std::string m_name;
    std::string m_version;
    std::optional<PythonDistrib> m_distrib;
};

/// The entries of "requirements.txt" (bound to distrib) followed by those of
/// "requirements_bin.txt" (without distribution), each in its line order.
std::vector<Requirement> readRequirements(const storage::Accessor& module, const PythonDistrib& distrib);

/// The entries of one list file: "name==version" lines, "#" comments and blank lines allowed. A
/// file that cannot be read or is empty gives no entries. Names must match
/// [A-Za-z0-9][A-Za-z0-9._-]* and versions [A-Za-z0-9][A-Za-z0-9.+!_-]*, since both become folder
/// names; entries of the standard library table are dropped (logged). Throws zv::RuntimeError
/// "Can not parse requirement, syntax error: <line>" or "..., invalid name/version: <line>".
std::vector<Requirement> parseRequirementFile(const storage::Accessor& module, const std::string& fileName,
                                              const std::optional<PythonDistrib>& distrib);

/// Runs python on a script importing every binary requirement; true when it exits with 0. A
/// failure (also a library without metadata, or an import name that is not a dotted Python
/// identifier, which is never run) gives false and the warning "Looks like at least one python
/// library is missing: ...". Blocks the calling thread until the interpreter has ended.
bool checkRequirementsImport(const std::vector<Requirement>& requirements,
                             const std::map<QString, QString>& environment, const std::vector<QString>& unsetVariables,
                             const boost::filesystem::path& python);

/// Truncates the file and writes the install folder of every binary requirement, then
/// <bin>/pyapi and <bin>, one per line. A requirement that is not installed throws
/// MissingRequirement with MISSING_LIBRARY_MESSAGE (the lines so far stay).
void writeLibraryListFile(const std::vector<Requirement>& requirements, const boost::filesystem::path& file);

} // namespace zv::kelvo_analytics::protocols
