#include "kelvo_analytics/protocols/Requirement.h"

#include "kelvo_analytics/Constants.h"
#include "kelvo_analytics/LogAndThrow.h"
#include "kelvo_analytics/PythonProcess.h"

#include <definitions/sarnik/zv_paths.h>
#include <foundation/FileUtils.h>
#include <foundation/TemporaryFile.h>
#include <logging/Logger.h>
#include <storage/accessors/Accessor.h>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <QByteArray>
#include <QList>

#include <regex>

namespace zv::kelvo_analytics::protocols {

const char* const MISSING_LIBRARY_MESSAGE =
    "Missing library: please reinstall the Application Module and contact Quorbel support if the issue persists.";

namespace {

// Names and versions become folder names under the public data folder, and names part of the
// wheel's file name: nothing that could climb out of a folder or name another one.
bool validName(const std::string& text)
{
    static const std::regex pattern("[A-Za-z0-9][A-Za-z0-9._-]*");
    return std::regex_match(text, pattern) && text.find("..") == std::string::npos;
}

bool validVersion(const std::string& text)
{
    static const std::regex pattern("[A-Za-z0-9][A-Za-z0-9.+!_-]*");
    return std::regex_match(text, pattern) && text.find("..") == std::string::npos;
}

// A module path as Python writes it: identifiers joined by dots. Anything else never reaches
// the generated script.
bool isDottedIdentifier(const std::string& text)
{
    static const std::regex pattern("[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)*");
    return std::regex_match(text, pattern);
}

std::string quotedPath(const boost::filesystem::path& path)
{
    std::string quoted = "\"";
    for (const char c : path.string()) {
        if (c == '"' || c == '&')
            quoted += '&';
        quoted += c;
    }
    return quoted + "\"";
}

std::string underscored(std::string name)
{
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

} // namespace

Requirement::Requirement(std::string name, std::string version, std::optional<PythonDistrib> distrib)
    : m_name(std::move(name)), m_version(std::move(version)), m_distrib(std::move(distrib))
{
}

bool Requirement::operator==(const Requirement& other) const
{
    if (m_name != other.m_name || m_version != other.m_version || m_distrib.has_value() != other.m_distrib.has_value())
        return false;
    return !m_distrib
           || static_cast<const VersionNumber&>(*m_distrib) == static_cast<const VersionNumber&>(*other.m_distrib);
}

bool Requirement::isBinary() const
{
    return m_distrib.has_value();
}

boost::filesystem::path Requirement::installPath() const
{
    if (m_distrib)
        return getPublicQuorDirPath() / names::REQUIREMENTS_FOLDER / m_distrib->longName() / m_name / m_version;
    return getPublicQuorDirPath() / names::BIN_REQUIREMENTS_FOLDER / m_name / m_version;
}

std::string Requirement::wheelName() const
{
    return m_name + "-" + m_version + (m_distrib ? m_distrib->whlSuffix() : std::string("-win64.whl"));
}

std::string Requirement::displayName() const
{
    return m_name + ", v" + m_version + (m_distrib ? " " + m_distrib->longName() : std::string());
}

std::string Requirement::importName() const
{
    const auto distInfo = installPath() / (underscored(m_name) + "-" + m_version + names::DIST_INFO_EXTENSION);
    const auto topLevel = distInfo / names::DIST_INFO_TOP_LEVEL;
    boost::filesystem::ifstream file(topLevel);
    if (file.is_open()) {
        std::string line;
        std::getline(file, line);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }
    boost::system::error_code error;
    if (!boost::filesystem::exists(distInfo / names::DIST_INFO_METADATA, error)) {
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Cannot open dist-info for library " + displayName()
                                                   + ", expected path: " + quotedPath(topLevel));
    }
    return underscored(m_name);
}

std::vector<Requirement> parseRequirementFile(const storage::Accessor& module, const std::string& fileName,
                                              const std::optional<PythonDistrib>& distrib)
{
    // A package without the list needs nothing; one whose list cannot be read is refused, not
    // installed without what it needs.
    const std::vector<boost::filesystem::path> files = module.listFiles();
    if (std::find(files.begin(), files.end(), boost::filesystem::path(fileName)) == files.end())
        return {};
    const QByteArray bytes = module.readFile(fileName, limits::PACKAGE_FILE_SIZE);
    std::vector<Requirement> requirements;
    for (const QByteArray& raw : bytes.split('\n')) {
        const QString text =
            QString::fromUtf8(raw.left(raw.indexOf('#') < 0 ? raw.size() : raw.indexOf('#')).trimmed());
        if (text.isEmpty())
            continue;
        const QStringList parts = text.split(QStringLiteral("=="), Qt::KeepEmptyParts, Qt::CaseSensitive);
        const std::string line = raw.toStdString();
        if (parts.size() != 2)
            logAndThrow<zv::RuntimeError>(ZV_HERE, "Can not parse requirement, syntax error: " + line);
        const std::string name = parts[0].trimmed().toStdString();
        const std::string version = parts[1].trimmed().toStdString();
        if (!validName(name) || !validVersion(version))
            logAndThrow<zv::RuntimeError>(ZV_HERE, "Can not parse requirement, invalid name/version: " + line);
        Requirement requirement(name, version, distrib);
        if (std::find(STANDARD_LIBRARIES.begin(), STANDARD_LIBRARIES.end(), requirement) != STANDARD_LIBRARIES.end()) {
            analyticsLog()->info("{}:{} Skipping standard library: {}", ZV_HERE, requirement.displayName());
            continue;
        }
        requirements.push_back(std::move(requirement));
    }
    return requirements;
}

std::vector<Requirement> readRequirements(const storage::Accessor& module, const PythonDistrib& distrib)
{
    std::vector<Requirement> requirements = parseRequirementFile(module, names::REQUIREMENTS_FILE, distrib);
    std::vector<Requirement> binaries = parseRequirementFile(module, names::BIN_REQUIREMENTS_FILE, std::nullopt);
    requirements.insert(requirements.end(), binaries.begin(), binaries.end());
    return requirements;
}

bool checkRequirementsImport(const std::vector<Requirement>& requirements,
                             const std::map<QString, QString>& environment, const std::vector<QString>& unsetVariables,
                             const boost::filesystem::path& python)
{
    auto log = analyticsLog();
    bool imported = false;
    try {
        std::string script;
        bool valid = true;
        for (const Requirement& requirement : requirements) {
            if (!requirement.isBinary())
                continue;
            const std::string name = requirement.importName();
            if (!isDottedIdentifier(name)) {
                log->error("{}:{} Invalid import name for library {}", ZV_HERE, requirement.displayName());
                valid = false;
                break;
            }
            script += "import " + name + "\n";
        }
        if (valid) {
            log->trace("{}:{} running script:\n{}", ZV_HERE, script);
            const TemporaryFile file = TemporaryFile::makeFileWithTextContent(QString::fromStdString(script), ".py");
            imported = PythonProcess::run(file.path, python, {}, environment, unsetVariables)->wait() == 0;
        }
    } catch (const zv::RuntimeError&) {
        imported = false;
    }
    if (!imported)
        log->warn("{}:{} Looks like at least one python library is missing: {}", ZV_HERE, MISSING_LIBRARY_MESSAGE);
    return imported;
}

void writeLibraryListFile(const std::vector<Requirement>& requirements, const boost::filesystem::path& file)
{
    boost::filesystem::ofstream stream;
    openFile(stream, file, std::ios::trunc);
    for (const Requirement& requirement : requirements) {
        const auto path = requirement.installPath();
        boost::system::error_code error;
        if (!boost::filesystem::exists(path, error)) {
            analyticsLog()->error("{}:{} Missing library: {}", ZV_HERE, path.string());
            logAndThrow<MissingRequirement>(ZV_HERE, MISSING_LIBRARY_MESSAGE);
        }
        if (requirement.isBinary())
            stream << path.string() << "\n";
    }
    stream << (getBinFolderPath() / "pyapi").string() << "\n" << getBinFolderPath().string() << "\n";
}

} // namespace zv::kelvo_analytics::protocols
