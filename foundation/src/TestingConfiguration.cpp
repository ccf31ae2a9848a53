/*
 * Keeps one shared set of test settings, read from JSON and looked up by key. The file overload
 * reads the bytes and passes them to the document overload, which stores the object only if its
 * security token matches. Rejected input returns early and leaves the settings of an earlier read
 * in place.
 */
#include "foundation/TestingConfiguration.h"

#include "foundation/PathUtils.h"
#include "TestingSecurityToken.h"

#include <logging/Logger.h>

#include <boost/filesystem/operations.hpp>

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

#include <string_view>

namespace zv {
namespace {

const QString TOKEN_KEY = QStringLiteral("security_token");

// Takes as long for a wrong token as for a right one, whatever the first difference.
bool sameToken(const QString& received, std::string_view expected)
{
    const QByteArray bytes = received.toUtf8();
    // A wrong length sets a bit that the OR steps below never clear; a received text that is too
    // short is compared as if padded with zero bytes.
    unsigned difference = bytes.size() == static_cast<qsizetype>(expected.size()) ? 0U : 1U;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const char given = i < static_cast<std::size_t>(bytes.size()) ? bytes[static_cast<qsizetype>(i)] : '\0';
        difference |= static_cast<unsigned char>(given ^ expected[i]);
    }
    return difference == 0;
}

} // namespace

TestingConfiguration TestingConfiguration::instance_;

TestingConfiguration& TestingConfiguration::getInstance()
{
    return instance_;
}

void TestingConfiguration::readConfiguration(const QByteArray& document)
{
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(document, &parseError);
    if (parseError.error != QJsonParseError::NoError || json.isNull())
        return;
    // A document holding an array gives an empty object here and so ends as a missing token.
    QJsonObject object = json.object();
    auto log = logger::getLogger("Foundation");
    if (!object.contains(TOKEN_KEY)) {
        log->warn("{}:{} Missing security token in configuration", ZV_HERE);
        return;
    }
    if (!sameToken(object.value(TOKEN_KEY).toString(), TESTING_SECURITY_TOKEN)) {
        log->warn("{}:{} Invalid security token in configuration", ZV_HERE);
        return;
    }
    // Removed so that get() cannot hand out the token along with the settings.
    object.remove(TOKEN_KEY);
    m_configuration = object;
}

void TestingConfiguration::readConfiguration(const boost::filesystem::path& file)
{
    // A status that cannot be read is treated like an unreadable file: start-up goes on.
    boost::system::error_code statusError;
    const auto status = boost::filesystem::status(file, statusError);
    // A missing file is a normal case and gives no warning, unlike one that cannot be opened.
    if (status.type() == boost::filesystem::file_not_found)
        return;
    QFile input(qstringFromPath(file));
    if (statusError || !input.open(QIODevice::ReadOnly)) {
        logger::getLogger("Foundation")
            ->warn("{}:{} Could not open the configuration file {}", ZV_HERE, stringFromPath(file));
        return;
    }
    readConfiguration(input.readAll());
}

QString TestingConfiguration::get(const QString& key, const QString& defaultValue) const
{
    const auto member = m_configuration.constFind(key);
    if (member == m_configuration.constEnd())
        return defaultValue;
    // A member that is not a string gives an empty text, not defaultValue.
    return member->toString();
}

} // namespace zv
