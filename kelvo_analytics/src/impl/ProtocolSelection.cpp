// Selecting an installed protocol: the workstation and protocol checks, the link between a child
// protocol and its parent, the environment of the protocol's Python processes and the creation of
// its segmentation strategy; and which installed protocols produced or continue a result.

#include "impl/FluoSegmentation.h"
#include "impl/IMipSegmentation.h"
#include "impl/KelvoAnalytics_P.h"
#include "impl/MipSegmentation.h"
#include "impl/ModuleInstallation.h"

#include <kelvo_analytics/Definitions.h>
#include <kelvo_analytics/LogAndThrow.h>
#include <kelvo_analytics/protocols/AnalyticsTimings.h>
#include <kelvo_analytics/protocols/IProtocol.h>
#include <kelvo_analytics/protocols/ProtocolInfo.h>
#include <kelvo_analytics/protocols/ProtocolInstallDb.h>
#include <kelvo_analytics/protocols/PythonDistrib.h>
#include <kelvo_analytics/protocols/Requirement.h>

#include <foundation/DateTime.h>
#include <foundation/PathUtils.h>
#include <record_store/RecordStore.h>
#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>
#include <zvtools/Exception.h>

#include <QDir>

namespace zv::kelvo_analytics {

namespace {

/// More parent steps than any real chain of results takes.
constexpr int MAX_PARENT_STEPS = 1000;

/// No registry of code pages on this platform: each reads as missing.
class NoCodePages : public ICodePageSource
{
public:
    // Three zeros equal no UTF-8 page number, so codePagesSupported() accepts a platform that has
    // no source set.
    std::array<int, 3> codePages() const override { return {0, 0, 0}; }
};

} // namespace

ICodePageSource::~ICodePageSource() = default;

// Follows the parent links from id up to the first result without a parent, all within one read
// transaction. With links 7 to 4 and 4 to 1, the ids 7, 4 and 1 all give 1; a result without a
// parent is its own root.
storage::ResultId findRootResult(storage::RecordStore& store, storage::ResultId id)
{
    // Without an open segmentation there are no links to read, so the id comes back unchanged with
    // a warning instead of an error.
    if (!store.hasSegmentationOpen()) {
        analyticsLog()->warn("{}:{} No segmentation open, cannot find the root parent.", ZV_HERE);
        return id;
    }
    const auto read = store.getCurrentSegmentation().readTransaction();
    // The bound ends a walk through damaged data, such as 4 to 7 and back to 4, which would
    // otherwise never stop. A chain of 999 parents still resolves, because the last of the 1000
    // reads finds no parent; one of 1000 parents throws.
    for (int step = 0; step < MAX_PARENT_STEPS; ++step) {
        const auto parent = read->getParentResultId(id);
        if (!parent)
            return id;
        id = *parent;
    }
    logAndThrow<zv::RuntimeError>(ZV_HERE, "Result parent chain is too long");
}

// Takes ownership of the source. A null source brings back the fallback inside
// codePagesSupported(), which asks the source anew at each selection, so a change counts from the
// next one.
void KelvoAnalytics_P::setCodePageSource(std::unique_ptr<ICodePageSource> source)
{
    m_codePages = std::move(source);
}

// A single UTF-8 page among the three is enough to refuse, and selectProtocol() then stops before
// it creates the protocol.
bool KelvoAnalytics_P::codePagesSupported() const
{
    const NoCodePages none;
    const ICodePageSource& source = m_codePages ? *m_codePages : static_cast<const ICodePageSource&>(none);
    for (const int page : source.codePages())
        if (page == UTF8_CODE_PAGE)
            return false;
    return true;
}

// Hands the strategy the engine's current protocol and environment, so m_protocol and
// m_protocolEnvironment have to be filled before this call. m_metricsManager is dereferenced and
// must exist.
std::unique_ptr<IMipSegmentation> KelvoAnalytics_P::createMipStrategy(
    const protocols::InstallInfo& info, const std::optional<protocols::InstallInfo>& childProtocol,
    const std::optional<storage::ResultId>& parentResult)
{
    // The callback captures this engine, so the strategy must not call it after the engine is
    // gone.
    return createMipSegmentation(info, m_events, m_protocol, m_store, childProtocol, parentResult, *m_metricsManager,
                                 m_protocolEnvironment, m_removedEnvironment, [this] { waitForConcurrentJobs(); });
}

// Needs the same order as createMipStrategy(): protocol and environment first. It takes no child
// protocol, so a linked child is handed on only when the parent is a MIP protocol.
std::unique_ptr<FluoSegmentation> KelvoAnalytics_P::createFluoStrategy(
    const std::optional<storage::ResultId>& parentResult)
{
    return std::make_unique<FluoSegmentation>(m_events, m_protocol, m_store, parentResult, m_protocolEnvironment,
                                              m_removedEnvironment, [this] { waitForConcurrentJobs(); });
}

// Drops the MIP strategy in the same locked step that stores the new one, so no other holder of
// the mutex sees both. It takes the mutex itself; callers should not already hold it.
void KelvoAnalytics_P::setFluoSegmentation(std::unique_ptr<FluoSegmentation> strategy)
{
    std::lock_guard lock(m_engineMutex);
    m_mipSegmentation.reset();
    m_fluoSegmentation = std::move(strategy);
}

bool KelvoAnalytics_P::selectProtocol(const protocols::InstallInfo& protocol,
                                      const std::optional<storage::ResultId>& parentResult)
{
    return selectProtocol(protocol, parentResult, std::nullopt);
}

// Checks and activates a protocol, then reports the outcome through one protocolSelected event.
// When the protocol needs a parent that has not run, the method calls itself for the parent with
// this protocol as childProtocol; that inner call activates the parent and emits the event.
// Failures are caught here and returned as false.
bool KelvoAnalytics_P::selectProtocol(const protocols::InstallInfo& info,
                                      const std::optional<storage::ResultId>& parentResult,
                                      const std::optional<protocols::InstallInfo>& childProtocol)
{
    // The previous protocol is dropped before any check, so a refused selection leaves no old
    // protocol active.
    resetProtocol();
    QString message;
    QJsonObject metadata;
    bool result = false;
    try {
        if (!codePagesSupported()) {
            message = "Cannot start segmentation: UTF-8 encoding detected";
            logAndThrow<zv::RuntimeError>(ZV_HERE, message.toStdString());
        }
        // From here on the checks use the install information held by the created protocol, not
        // the info argument.
        std::unique_ptr<protocols::IProtocol> created = createProtocol(info);
        const protocols::ProtocolInfo& protocolInfo = created->installInfo();
        const protocols::InstallInfo& installed = protocolInfo.installInfo();
        if (!isProtocolSupported(installed)) {
            message = "Unsupported protocol: this protocol is designed for a more recent version of Kelvo.";
            logAndThrow<zv::RuntimeError>(ZV_HERE, "Unsupported protocol: " + installed.displayName()
                                                       + " API:" + std::to_string(installed.APIVersion().value())
                                                       + " bindings:" + installed.bindingsVersion().value());
        }
        // What the protocol runs and loads from the shared folder: nobody else may have changed it.
        if (const std::string reason = untrustedLibraryReason(protocolInfo); !reason.empty()) {
            message = "Cannot start segmentation: an installed library could have been changed by another user";
            logAndThrow<zv::RuntimeError>(ZV_HERE, "Refused library: " + reason);
        }
        {
            // The mutex is held just for the assignment. Later steps, including the recursive call
            // and setFluoSegmentation(), take it again themselves.
            std::lock_guard lock(m_engineMutex);
            m_parentResult = parentResult;
        }
        const auto& parent = installed.parentProtocol();
        if (parent.hasValue()) {
            if (!parentResult) {
                analyticsLog()->info("{}:{} Protocol {} v{} requires parent protocol {} v{} to be run first", ZV_HERE,
                                     installed.displayName(), installed.fullVersion().toString("."),
                                     parent.protocolName().value(), parent.compatibleMajorVersion().value());
                // Limits the recursion to one level: the inner call always carries a childProtocol
                // and no parentResult, so a parent that itself needs a parent ends here with an
                // error.
                if (childProtocol)
                    logAndThrow<zv::RuntimeError>(ZV_HERE, "Linking more than two protocols is not supported for now");
                // A copy is taken under the lock, so the entry stays usable after the mutex is
                // released, even if the list changes.
                std::optional<protocols::InstallInfo> found;
                {
                    std::lock_guard lock(m_engineMutex);
                    const auto& list = m_installDb->protocols();
                    const auto it = list.findProtocol(parent.boostUuid(), parent.compatibleMajorVersion().value());
                    if (it != list.end())
                        found = *it;
                }
                // This error sets no message, so the event reports failure with an empty text
                // while the details go to the log.
                if (!found)
                    logAndThrow<zv::RuntimeError>(ZV_HERE, "Protocol " + installed.displayName() + " requires protocol "
                                                               + parent.protocolName().value() + " v"
                                                               + std::to_string(parent.compatibleMajorVersion().value())
                                                               + " which is not installed");
                analyticsLog()->info("{}:{} Found installed parent protocol: {} v{}", ZV_HERE, found->displayName(),
                                     found->fullVersion().toString("."));
                // Returns directly, past the event at the end, because the inner call has already
                // emitted it. A failure of the parent comes back as false and is not reported
                // twice.
                return selectProtocol(*found, std::nullopt, info);
            }
            // The parent may itself continue another result, so the start of the chain is stored.
            // If 7 was passed and its links lead through 4 to 1, m_parentResult becomes 1.
            const storage::ResultId root = findRootResult(m_store, *parentResult);
            {
                std::lock_guard lock(m_engineMutex);
                m_parentResult = root;
            }
            analyticsLog()->info("{}:{} Protocol {} v{} has root parent which was already run, result ID: {}", ZV_HERE,
                                 installed.displayName(), installed.fullVersion().toString("."), root.value());
        }

        // The environment of the protocol's processes: binary packages on the search path, a
        // Java kit as the Java home.
        QString searchPath = qEnvironmentVariable("PATH");
        const auto& requirements = protocolInfo.requirements();
        for (const auto& requirement : requirements) {
            if (requirement.isBinary())
                continue;
            const QString folder = qstringFromPath(requirement.installPath());
            if (requirement.wheelName().find("jdk") != std::string::npos) {
                m_protocolEnvironment["JDK_HOME"] = folder;
                m_protocolEnvironment["JAVA_HOME"] = folder;
            } else {
                searchPath += QDir::listSeparator() + folder;
            }
        }
        // The value is rebuilt from this process's own PATH at each selection, so folders from an
        // earlier protocol do not pile up in it.
        m_protocolEnvironment["PATH"] = searchPath;
        protocols::writeLibraryListFile(requirements, m_libraryList.path);
        if (requirements.empty()) {
            // An empty list is allowed and skips the import check, which has nothing to test.
            analyticsLog()->warn("{}:{} No requirements found, using standard modules only", ZV_HERE);
        } else if (!protocols::checkRequirementsImport(requirements, m_protocolEnvironment, m_removedEnvironment,
                                                       protocolInfo.pythonDistrib().exe())) {
            // This type has its own handler below, which passes its text on to the user through
            // the event.
            throw protocols::MissingRequirement(protocols::MISSING_LIBRARY_MESSAGE);
        }

        // Read before created is moved away. Until this point the metadata stays empty, so an
        // earlier failure sends an empty object with the event.
        metadata = protocolInfo.metadata();
        // Every type other than MIP takes the fluorescence path.
        const bool fluorescence = installed.protocolType() != ProtocolType::MIP;
        // installed refers into the object that is about to become m_protocol. The copy gives the
        // strategy an argument that does not depend on that object.
        const protocols::InstallInfo installedCopy = installed;
        {
            std::lock_guard lock(m_engineMutex);
            // The protocol must be in place before a strategy is created, since both create
            // methods pass m_protocol on.
            m_protocol = std::move(created);
            m_timings = protocols::parseTimings(metadata);
        }
        if (fluorescence) {
            // m_parentResult holds the root of the chain when the protocol declares a parent,
            // otherwise the result as passed in.
            setFluoSegmentation(createFluoStrategy(m_parentResult));
        } else {
            // The strategy is built before the mutex is taken, so the lock covers only the swap of
            // the pointer.
            auto strategy = createMipStrategy(installedCopy, childProtocol, parentResult);
            std::lock_guard lock(m_engineMutex);
            m_mipSegmentation = std::move(strategy);
        }
        result = true;
    } catch (const protocols::MissingRequirement& e) {
        message = QString::fromStdString(e.what());
        resetProtocol();
    } catch (const zv::Exception&) {
        // The message keeps what was set before the throw: a text for the code page, version and
        // library refusals, empty for the others.
        resetProtocol();
    } catch (const std::exception& e) {
        analyticsLog()->error("{}:{} {}", ZV_HERE, e.what());
        resetProtocol();
    }

    analyticsLog()->info("{}:{} Protocol selected: '{}', version {} (build #{} on {}), parent result={}", ZV_HERE,
                         info.displayName(), info.fullVersion().toString("."), info.buildNumber().value(),
                         dateTimeToIsoString(info.buildDate().value()),
                         m_parentResult ? m_parentResult->value() : std::int64_t(-1));
    // Sent on success and failure alike, after the locks taken above have been released, so a
    // receiver may call back into the engine.
    emit m_events.protocolSelected(result, message, metadata);
    return result;
}

// Finds the installed protocol that produced a result, using the uuid and major version stored
// with it. Nothing is returned when no segmentation is open or the protocol is no longer
// installed.
std::optional<protocols::InstallInfo> KelvoAnalytics_P::findProtocol(storage::ResultId result)
{
    if (!m_store.hasSegmentationOpen()) {
        analyticsLog()->info("{}:{} No segmentation opened.", ZV_HERE);
        return std::nullopt;
    }
    const auto read = m_store.getCurrentSegmentation().readTransaction();
    const auto entry = read->getResult(result);
    std::lock_guard lock(m_engineMutex);
    const auto& list = m_installDb->protocols();
    const auto it = list.findProtocol(entry.protocol.uuid, static_cast<int>(entry.protocol.versionMajor.value()));
    if (it == list.end())
        return std::nullopt;
    // Returned as a copy, made while the mutex still protects the list.
    return *it;
}

// Looks the other way from findProtocol(): for an installed protocol of the given type that
// continues the one which produced parentResult.
std::optional<protocols::InstallInfo> KelvoAnalytics_P::findChildProtocol(storage::ResultId parentResult,
                                                                          ProtocolType type)
{
    if (!m_store.hasSegmentationOpen()) {
        analyticsLog()->info("{}:{} No segmentation opened.", ZV_HERE);
        return std::nullopt;
    }
    const auto read = m_store.getCurrentSegmentation().readTransaction();
    // A fluorescence protocol would have nothing to work on without such images, so none is
    // offered even if one is installed.
    if (type == ProtocolType::Fluo && !read->hasFluoImages()) {
        analyticsLog()->info("{}:{} Current seg file doesn't have any fluo images.", ZV_HERE);
        return std::nullopt;
    }
    const auto entry = read->getResult(parentResult);
    std::lock_guard lock(m_engineMutex);
    const auto& list = m_installDb->protocols();
    const auto it =
        list.findChildProtocol(entry.protocol.uuid, static_cast<int>(entry.protocol.versionMajor.value()), type);
    if (it == list.end())
        return std::nullopt;
    return *it;
}

} // namespace zv::kelvo_analytics
