/*
 * Keeps the on/off state of feature flags by name, starting from their defaults and overridden by
 * a JSON object read from a file. Both the constructor and the file overload end in the QByteArray
 * overload, which goes through Features::list, so names in the document that are not listed there
 * are ignored.
 */
#include "foundation/FeatureFlagsRegistry.h"

#include "foundation/PathUtils.h"

#include <logging/Logger.h>

#include <boost/filesystem/operations.hpp>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace zv {
namespace {

constexpr const char* DEFAULT_FEATURES = "{}";

} // namespace

FeatureFlagsRegistry& FeatureFlagsRegistry::getInstance()
{
    static FeatureFlagsRegistry instance;
    return instance;
}

FeatureFlagsRegistry::FeatureFlagsRegistry()
{
    logger::getLogger("Foundation")->debug("{}:{} Default features: {}", ZV_HERE, DEFAULT_FEATURES);
    // The explicit QByteArray selects the overload that parses text; a Boost path can be made from
    // a character pointer too.
    readConfiguration(QByteArray(DEFAULT_FEATURES));
}

bool FeatureFlagsRegistry::isEnabled(Flag flag)
{
    // Inserts the default only if the name has no state yet; a configured state is left as it is.
    return m_states.try_emplace(flag.name(), flag.defaultState()).first->second;
}

void FeatureFlagsRegistry::readConfiguration(const QByteArray& document)
{
    const QJsonObject object = QJsonDocument::fromJson(document).object();
    for (const auto& [name, flag] : Features::list) {
        const auto member = object.constFind(QString::fromStdString(name));
        // A member that is not a boolean, such as 1 or "yes", turns the flag off. A flag missing
        // from the document keeps its earlier state: after {"SMAProtocol": true}, reading {}
        // leaves it on.
        if (member != object.constEnd())
            m_states[name] = member->toBool(false);
        else
            m_states.try_emplace(name, flag.defaultState());
    }
}

void FeatureFlagsRegistry::readConfiguration(const boost::filesystem::path& file)
{
    auto log = logger::getLogger("Foundation");
    // A status that cannot be read is treated like an unreadable file: start-up goes on.
    boost::system::error_code statusError;
    const auto status = boost::filesystem::status(file, statusError);
    // Tested before statusError, which may be set for a missing file too and would turn this
    // ordinary case into a warning.
    if (status.type() == boost::filesystem::file_not_found) {
        log->info("{}:{} Features file not found at {}", ZV_HERE, stringFromPath(file));
        return;
    }
    QFile input(qstringFromPath(file));
    if (statusError || !input.open(QIODevice::ReadOnly)) {
        log->warn("{}:{} Could not open the features file {}", ZV_HERE, stringFromPath(file));
        return;
    }
    readConfiguration(input.readAll());
    log->info("{}:{} Feature flags configuration:", ZV_HERE);
    for (const auto& [name, enabled] : m_states)
        log->info("{}:{} Feature {} is {}", ZV_HERE, name, enabled ? "enabled" : "disabled");
}

} // namespace zv
