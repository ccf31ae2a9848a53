// The engine's installation of application modules and removal of installed protocols.

#include "impl/KelvoAnalytics_P.h"
#include "impl/ModuleInstallation.h"

#include <kelvo_analytics/Constants.h>
#include <kelvo_analytics/Definitions.h>
#include <kelvo_analytics/LogAndThrow.h>
#include <kelvo_analytics/protocols/ApplicationModulesAccessor.h>
#include <kelvo_analytics/protocols/InstallInfo.h>
#include <kelvo_analytics/protocols/ProtocolInstallDb.h>
#include <kelvo_analytics/protocols/ProtocolVersion.h>
#include <kelvo_analytics/protocols/PythonDistrib.h>
#include <kelvo_analytics/protocols/Requirement.h>

#include <definitions/sarnik/zv_paths.h>
#include <foundation/AtomicFile.h>
#include <foundation/DateTime.h>
#include <foundation/IFileSystem.h>
#include <storage/accessors/libzip/ZipMemoryAccessor.h>
#include <zvtools/Exception.h>

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/filesystem/operations.hpp>

#include <string_view>
#include <vector>

namespace zv::kelvo_analytics {

namespace {

const char* const INSTALL_MESSAGE =
    "Couldn't install any protocols. Are you sure you tried to install the correct file?";

/// The stem split at every "_", empty parts kept.
std::vector<std::string> splitStem(const std::string& stem)
{
    std::vector<std::string> parts;
    boost::split(parts, stem, [](char c) { return c == '_'; });
    return parts;
}

/// Why the package file of a record must not be removed; empty when it may. The database lies in
/// the folder every user shares, so its path names a file of the record's own name directly in
/// the analytics folder or nothing the engine deletes.
std::string keptFileReason(const boost::filesystem::path& file, const std::string& uuid,
                           const protocols::ProtocolVersion& fullVersion)
{
    const auto parts = splitStem(file.stem().string());
    if (file.extension().string() != names::PACKAGE_EXTENSION || parts.size() != 2 || parts[0] != uuid
        || !isInstallableFileName(parts[0], parts[1]))
        return "it does not carry the record's name";
    try {
        const auto numbers = QString::fromStdString(parts[1]).split('-');
        if (!(protocols::ProtocolVersion::fromString(numbers.mid(0, 2).join('-'), "-") == fullVersion))
            return "it does not carry the record's version";
    } catch (const std::exception&) {
        return "it does not carry the record's version";
    }
    boost::system::error_code error;
    const auto status = boost::filesystem::symlink_status(file, error);
    if (error || status.type() != boost::filesystem::regular_file)
        return "it is no regular file";
    const auto folder = boost::filesystem::canonical(getKelvoAnalyticsDirPath(), error);
    if (error)
        return "the analytics folder cannot be resolved";
    const auto resolved = boost::filesystem::canonical(file, error);
    if (error || resolved.parent_path() != folder || resolved.filename() != file.filename())
        return "it does not lie in the analytics folder";
    return {};
}

} // namespace

void KelvoAnalytics_P::installApplicationModule(const Path& module)
{
    const boost::filesystem::path modulePath = module;
    analyticsLog()->info("{}:{} Opening module: {}", ZV_HERE, modulePath.string());
    const QString message = INSTALL_MESSAGE;
    std::unique_ptr<ApplicationModulesAccessor> accessor;
    try {
        accessor = std::make_unique<ApplicationModulesAccessor>(modulePath);
    } catch (const std::exception& e) {
        analyticsLog()->error("{}:{} Error opening {}: {}", ZV_HERE, modulePath.string(), e.what());
        emit m_events.applicationModuleLoaded(false, message, 0);
        return;
    }

    bool success = false;
    int installed = 0;
    std::lock_guard lock(m_engineMutex);
    for (const boost::filesystem::path& entry : accessor->packages()) {
        const std::string entryName = entry.generic_string();
        analyticsLog()->info("{}:{} Processing protocol: {}", ZV_HERE, entryName);
        try {
            const std::string stem = entry.stem().string();
            const auto parts = splitStem(stem);
            if (parts.size() != 3)
                logAndThrow<zv::RuntimeError>(ZV_HERE, "Ill-formed file name: " + stem);
            const std::string& uuid = parts[0];
            const std::string& versionText = parts[1];
            // Both parts name the installed file: nothing but a uuid and version digits may.
            if (uuid.empty() || !isInstallableFileName(uuid, versionText))
                logAndThrow<zv::RuntimeError>(ZV_HERE, "Wrong file name: " + stem);
            // A version protocol records compare by its major and minor numbers; a name may
            // carry more (a patch number), which only names the file.
            const auto numbers = QString::fromStdString(versionText).split('-');
            const auto version = protocols::ProtocolVersion::fromString(numbers.mid(0, 2).join('-'), "-");

            // One package in memory at a time, within the size a package may have.
            const QByteArray bytes = accessor->readPackage(entry);
            storage::ZipMemoryAccessor package(bytes, nullptr);
            protocols::InstallInfo info = protocols::loadMetadataJson(package);
            if (!isProtocolSupported(info))
                logAndThrow<zv::RuntimeError>(ZV_HERE, "Unsupported protocol: " + info.displayName()
                                                           + " API:" + std::to_string(info.APIVersion().value())
                                                           + " bindings:" + info.bindingsVersion().value());
            const auto distrib = info.pyDistrib();
            if (static_cast<int>(toPythonApiVersion(info.APIVersion().value())) >= 5)
                installPythonDistribution(*distrib, *accessor, m_fileSystem);
            const auto requirements = protocols::readRequirements(package, *distrib);
            if (requirements.empty())
                analyticsLog()->warn("{}:{} No requirements found, using standard modules only", ZV_HERE);
            for (const auto& requirement : requirements)
                installRequirement(requirement, *accessor, m_fileSystem);

            // The new package replaces a file of the same name whole; the older record (and its
            // file, when elsewhere) goes only once the new file is in place.
            // The analytics folder lies in the folder every user shares: a link planted on its way
            // or at the file's name would send the package anywhere.
            const boost::filesystem::path folder = getKelvoAnalyticsDirPath();
            if (const std::string reason = m_fileSystem.createOwnedFolders(Path(getPublicQuorDirPath()), Path(folder));
                !reason.empty())
                logAndThrow<zv::RuntimeError>(ZV_HERE, "Refused analytics folder: " + reason);
            const boost::filesystem::path file = folder / (uuid + "_" + versionText + entry.extension().string());
            writeSharedFile(file, bytes);
            removeInstalled(uuid, version, file);

            info.path().setValue(file);
            m_installDb->protocols().push_back(info);
            analyticsLog()->info("{}:{} New protocol installed: {}, version {} (build #{} on {})", ZV_HERE,
                                 info.displayName(), info.protocolVersion().value(), info.buildNumber().value(),
                                 dateTimeToIsoString(info.buildDate().value()));
            success = true;
            ++installed;
        } catch (const std::exception&) {
            analyticsLog()->error("{}:{} Could not install protocol {}", ZV_HERE, entryName);
        }
    }
    try {
        m_installDb->save();
    } catch (const std::exception& e) {
        analyticsLog()->error("{}:{} Cannot save to db: {}", ZV_HERE, e.what());
        success = false;
        installed = 0;
    }
    emit m_events.applicationModuleLoaded(success, message, installed);
}

bool KelvoAnalytics_P::removeInstalled(const std::string& uuid, const protocols::ProtocolVersion& fullVersion,
                                       const boost::filesystem::path& keep)
{
    auto& list = m_installDb->protocols();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if ((*it).uuid().value() != uuid || !((*it).fullVersion() == fullVersion))
            continue;
        analyticsLog()->info("{}:{} Uninstalling protocol {}, version {}", ZV_HERE, (*it).displayName(),
                             fullVersion.toString("."));
        const boost::filesystem::path file = (*it).path().value();
        if (file != keep && m_fileSystem.exists(Path(file))) {
            // Only the record goes when its path names anything but its own package file.
            if (const std::string reason = keptFileReason(file, uuid, fullVersion); !reason.empty())
                analyticsLog()->warn("{}:{} Keeping {}: {}", ZV_HERE, file.string(), reason);
            else if (!m_fileSystem.remove(Path(file)))
                logAndThrow<zv::RuntimeError>(ZV_HERE, "Cannot remove " + file.string());
        }
        list.erase(it);
        return true;
    }
    return false;
}

bool KelvoAnalytics_P::uninstallProtocol(const std::string& uuid, const protocols::ProtocolVersion& fullVersion)
{
    std::lock_guard lock(m_engineMutex);
    if (!removeInstalled(uuid, fullVersion, {}))
        return false;
    m_installDb->save();
    return true;
}

} // namespace zv::kelvo_analytics
