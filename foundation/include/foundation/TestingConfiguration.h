#pragma once

// Key/value overrides for testers, read from testing.json. A document counts only when it
// carries the build's security token; the token itself is never handed back.
//
// No lock: the file is read at start-up before other threads use the configuration.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <boost/filesystem/path.hpp>

namespace zv {

class TestingConfiguration
{
public:
    static TestingConfiguration& getInstance();

    TestingConfiguration(const TestingConfiguration&) = default;
    TestingConfiguration(TestingConfiguration&&) = default;
    TestingConfiguration& operator=(const TestingConfiguration&) = default;
    TestingConfiguration& operator=(TestingConfiguration&&) = default;

    /// An accepted document replaces the whole configuration; others are logged and ignored.
    void readConfiguration(const QByteArray& document);
    /// Reads testing.json; a missing file is no error, an unreadable one is logged.
    void readConfiguration(const boost::filesystem::path& file);

    /// The member's text; a member that is no text gives an empty text, an absent one (and the
    /// security token) the default.
    QString get(const QString& key, const QString& defaultValue) const;

private:
    TestingConfiguration() = default;

    static TestingConfiguration instance_;

    QJsonObject m_configuration;
};

} // namespace zv
