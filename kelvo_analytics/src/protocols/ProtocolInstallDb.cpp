#include "kelvo_analytics/protocols/ProtocolInstallDb.h"

#include "impl/ModuleInstallation.h"

#include "kelvo_analytics/LogAndThrow.h"
#include "kelvo_analytics/protocols/ProtocolClient.h"

#include <definitions/sarnik/zv_paths.h>
#include <foundation/AtomicFile.h>
#include <foundation/FileUtils.h>
#include <foundation/OwnedFile.h>
#include <logging/Logger.h>
#include <properties/GroupProperty.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <boost/filesystem/operations.hpp>

#include <QDateTime>
#include <QFile>

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace zv::kelvo_analytics::protocols {

namespace {

const char* const FILE_NAME = "protocols.json";
const boost::filesystem::path LOCALHOST = "/localhost";
constexpr ProtocolClient::Seconds METADATA_TIMEOUT{2.0};

/// The suffix of a file kept aside: ".bad-<UTC time>".
std::string asideSuffix()
{
    return ".bad-" + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toStdString();
}

} // namespace

std::unique_ptr<ProtocolInstallDb> ProtocolInstallDb::create()
{
    return std::make_unique<ProtocolInstallDb>(getKelvoAnalyticsDirPath() / FILE_NAME);
}

ProtocolInstallDb::ProtocolInstallDb(const boost::filesystem::path& path) : m_path(path)
{
    boost::system::error_code error;
    if (!boost::filesystem::exists(m_path, error)) {
        m_list = std::make_unique<InstallInfoList>();
        return;
    }
    try {
        // The records name the packages whose code protocols run: in the folder every user shares
        // they are read only from a file that nobody else can have changed (see OwnedFile).
        const boost::filesystem::path shared = getPublicQuorDirPath();
        std::optional<OwnedFile> owned;
        if (liesIn(m_path, shared)) {
            owned.emplace(OwnedFile::open(Path(shared), Path(m_path), OwnedFile::Kind::File));
            if (!owned->isOpen())
                logAndThrow<zv::RuntimeError>(ZV_HERE, "Refused installed protocols: " + owned->refusal());
        }
        QFile file;
        openFile(file, owned ? boost::filesystem::path(owned->descriptorPath()) : m_path, QIODevice::ReadOnly);
        const std::shared_ptr<Property> property = byteArrayToProperty(file.readAll());
        m_list = std::make_unique<InstallInfoList>(dynamic_cast<const GroupProperty&>(*property));
    } catch (const std::exception& failure) {
        auto log = analyticsLog();
        log->error("{}:{} Wrong file format: {}", ZV_HERE, m_path.string());
        log->debug("{}:{} Reading the installed protocols failed: {}", ZV_HERE, failure.what());
        m_list = std::make_unique<InstallInfoList>();
        m_keepAside = true;
    }
}

ProtocolInstallDb::~ProtocolInstallDb() = default;

InstallInfoList& ProtocolInstallDb::protocols()
{
    return *m_list;
}

const InstallInfoList& ProtocolInstallDb::protocols() const
{
    return *m_list;
}

void ProtocolInstallDb::addLocalhostProtocol(unsigned port)
{
    try {
        // A port taken modulo 65536 would register some other server.
        if (port == 0 || port > std::numeric_limits<std::uint16_t>::max())
            throw std::out_of_range("port " + std::to_string(port));
        const ProtocolClient client(static_cast<std::uint16_t>(port));
        InstallInfo record = loadMetadataJson(client.getMetadata(METADATA_TIMEOUT));
        record.path().setValue(LOCALHOST / std::to_string(port));
        m_list->push_back(record);
    } catch (const std::exception& failure) {
        auto log = analyticsLog();
        log->error("{}:{} Cannot add local protocol service", ZV_HERE);
        log->debug("{}:{} Adding the server on port {} failed: {}", ZV_HERE, port, failure.what());
    }
}

void ProtocolInstallDb::save()
{
    // In the folder every user shares, a link planted on the way or at the name would send the
    // records anywhere.
    const boost::filesystem::path shared = getPublicQuorDirPath();
    const boost::filesystem::path folder = m_path.parent_path();
    const bool inShared = liesIn(folder, shared);
    if (inShared) {
        if (const std::string reason = createOwnedFolders(shared, folder); !reason.empty())
            logAndThrow<zv::RuntimeError>(ZV_HERE, "Refused analytics folder: " + reason);
    }
    if (m_keepAside) {
        // The records of a file that could not be read are not given up by writing over it.
        const KeptAside aside = keepAside(m_path, asideSuffix());
        if (!aside.ok())
            logAndThrow<zv::RuntimeError>(ZV_HERE,
                                          "Cannot keep the unreadable " + m_path.string() + ": " + aside.reason);
        if (!aside.path.empty())
            analyticsLog()->warn("{}:{} The unreadable {} is kept as {}", ZV_HERE, m_path.string(),
                                 aside.path.string());
        m_keepAside = false;
    }
    if (inShared)
        writeSharedFile(m_path, propertyToByteArray(*m_list)); // whatever the umask: see OwnedFile above
    else
        propertyToFile(*m_list, m_path, TargetLinks::Follow);
}

} // namespace zv::kelvo_analytics::protocols
