// The installed-protocol database on real "protocols.json" files in temporary folders, and the
// registration of protocols served on a local port against the test package's real server.

#include <kelvo_analytics/protocols/InstallInfo.h>
#include <kelvo_analytics/protocols/ProtocolInstallDb.h>
#include <kelvo_analytics/testing/ProtocolPackages.h>
#include <kelvo_analytics/testing/ProtocolServerPeer.h>

#include <testsupport/PeerProcess.h>
#include <definitions/sarnik/zv_paths.h>
#include <foundation/DateTime.h>
#include <zvtools/Exception.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace ka = zv::kelvo_analytics;
using ka::protocols::InstallInfo;
using ka::protocols::ParentProtocolInfo;
using ka::protocols::ProtocolInstallDb;
using ka::protocols::ProtocolVersion;

const std::string UUID = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

InstallInfo record(const std::string& name, const std::string& path)
{
    return InstallInfo(name, UUID, zv::ProtocolType::Fluo, zv::dateTimeFromIsoString("2022-01-02T03:04:05"), path,
                       ProtocolVersion(2, 1), 7, zv::dateTimeFromIsoString("2021-05-06T07:08:09"), 6, "1.2", "3.8.10",
                       ParentProtocolInfo("Parent", UUID, 3));
}

QJsonObject fileObject(const std::filesystem::path& path)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(zv::test::readFile(path))).object();
}

/// The files of folder whose names start with prefix.
std::vector<std::filesystem::path> filesStartingWith(const std::filesystem::path& folder, const std::string& prefix)
{
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            found.push_back(entry.path());
    return found;
}

class ProtocolInstallDbTest : public ::testing::Test
{
protected:
    zv::test::TemporaryDir m_dir;
    const std::filesystem::path m_file = m_dir / "protocols.json";
};

TEST_F(ProtocolInstallDbTest, NoFileGivesAnEmptyListAndSavingWritesAnEmptyProtocolsGroup)
{
    zv::test::LogCapture log;
    ProtocolInstallDb db(m_file.string());
    EXPECT_EQ(db.protocols().size(), 0u);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(std::filesystem::exists(m_file)) << "loading wrote the file";
    db.save();
    const QJsonObject saved = fileObject(m_file);
    EXPECT_EQ(saved.value("name").toString(), "protocols");
    EXPECT_EQ(saved.value("type").toString(), "group");
    EXPECT_EQ(saved.value("value").toArray(), QJsonArray());
}

TEST_F(ProtocolInstallDbTest, TwoRecordsRoundTripThroughTheFileInTheirOrder)
{
    {
        ProtocolInstallDb db(m_file.string());
        db.protocols().push_back(record("Second", "/data/second.ka"));
        db.protocols().push_back(record("First", "/data/first.ka"));
        db.save();
    }
    const QJsonArray children = fileObject(m_file).value("value").toArray();
    ASSERT_EQ(children.size(), 2);
    for (const QJsonValue& child : children)
        EXPECT_EQ(child.toObject().value("name").toString(), "protocol");

    const ProtocolInstallDb read(m_file.string());
    ASSERT_EQ(read.protocols().size(), 2u);
    EXPECT_EQ(read.protocols()[0], record("Second", "/data/second.ka"));
    EXPECT_EQ(read.protocols()[1], record("First", "/data/first.ka"));
}

struct UnreadableCase
{
    std::string name;
    std::string content;
};

class UnreadableInstallDbTest : public ProtocolInstallDbTest, public ::testing::WithParamInterface<UnreadableCase>
{
};

TEST_P(UnreadableInstallDbTest, GivesAnEmptyListOneErrorAndIsKeptAsideByTheNextSave)
{
    std::string content = GetParam().content;
    if (content.empty()) {
        // The first half of a real database: cut off in the middle of a record.
        {
            ProtocolInstallDb db(m_file.string());
            db.protocols().push_back(record("Cut", "/data/cut.ka"));
            db.save();
        }
        const std::string whole = zv::test::readFile(m_file);
        content = whole.substr(0, whole.size() / 2);
    }
    m_dir.writeFile("protocols.json", content);
    zv::test::LogCapture log;
    ProtocolInstallDb db(m_file.string());
    EXPECT_EQ(db.protocols().size(), 0u);
    const auto errors = log.matching(" Wrong file format: " + m_file.string());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, spdlog::level::err);
    EXPECT_EQ(zv::test::readFile(m_file), content) << "loading changed the file";

    db.protocols().push_back(record("New", "/data/new.ka"));
    db.save();
    const auto aside = filesStartingWith(m_dir.path(), "protocols.json.bad-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(zv::test::readFile(aside[0]), content);
    const ProtocolInstallDb reread(m_file.string());
    ASSERT_EQ(reread.protocols().size(), 1u);
    EXPECT_EQ(reread.protocols()[0].displayName(), "New");

    // Kept aside once: the file written by the save is the database from then on.
    db.save();
    EXPECT_EQ(filesStartingWith(m_dir.path(), "protocols.json.bad-").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableInstallDbTest,
    ::testing::Values(UnreadableCase{"Truncated", ""}, UnreadableCase{"AnEmptyArray", "[]"},
                      UnreadableCase{"NotJson", "protocols"},
                      UnreadableCase{"NotAGroup", R"({"name":"protocols","type":"int","value":3})"},
                      UnreadableCase{"ARecordWithoutItsChildren",
                                     R"({"name":"protocols","type":"group","value":[{"name":"protocol",)"
                                     R"("type":"group","value":[]}]})"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ProtocolInstallDbTest, AnUnreadableFileThatCannotBeKeptAsideIsNotOverwritten)
{
    // A name so long that no aside name fits beside it: the rename fails, whoever runs the test.
    const std::string name = std::string(240, 'p') + ".json";
    m_dir.writeFile(name, "[]");
    ProtocolInstallDb db((m_dir / name).string());
    db.protocols().push_back(record("New", "/data/new.ka"));
    const std::string message = zv::test::messageOf<zv::RuntimeError>([&] { db.save(); });
    EXPECT_EQ(message.rfind("Cannot keep the unreadable " + (m_dir / name).string() + ": ", 0), 0u) << message;
    EXPECT_EQ(zv::test::readFile(m_dir / name), "[]");
}

TEST_F(ProtocolInstallDbTest, TheStandardDatabaseIsInTheAnalyticsFolderOfThePublicFolder)
{
    const auto publicDir = std::make_shared<boost::filesystem::path>(m_dir.path().string());
    zv::tests::pushTestingPublicDirPath(publicDir);
    std::filesystem::create_directories(m_dir / "analytics");
    const auto db = ProtocolInstallDb::create();
    db->protocols().push_back(record("Standard", "/data/standard.ka"));
    db->save();
    EXPECT_EQ(fileObject(m_dir / "analytics" / "protocols.json").value("value").toArray().size(), 1);
}

// The records choose the packages whose code protocols run: in the folder every user shares, a
// file that another user could have changed or swapped is not taken (and not written over).
TEST_F(ProtocolInstallDbTest, RecordsInTheSharedFolderThatAnotherUserCouldHaveChangedAreNotTaken)
{
    namespace fs = std::filesystem;
    const auto publicDir = std::make_shared<boost::filesystem::path>(m_dir.path().string());
    zv::tests::pushTestingPublicDirPath(publicDir);
    const fs::path folder = m_dir / "analytics";
    const fs::path file = folder / "protocols.json";
    fs::create_directories(folder);
    const fs::perms plain = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                            | fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(folder, plain);
    {
        const auto db = ProtocolInstallDb::create();
        db->protocols().push_back(record("Standard", "/data/standard.ka"));
        db->save();
    }
    ASSERT_EQ(ProtocolInstallDb::create()->protocols().size(), 1u);
    const std::string content = zv::test::readFile(file);
    struct Case
    {
        std::string name;
        std::function<void()> arrange;
        std::function<void()> restore;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"folder writable by its group", [&] { fs::permissions(folder, plain | fs::perms::group_write); },
         [&] { fs::permissions(folder, plain); },
         file.string() + " can be renamed by other users: " + folder.string()
             + " is writable by others than its owner without the sticky bit"},
        {"file writable by everyone", [&] { fs::permissions(file, fs::perms::others_write, fs::perm_options::add); },
         [&] { fs::permissions(file, fs::perms::others_write, fs::perm_options::remove); },
         file.string() + " is writable by others than its owner"},
        {"file of another user", [&] { ASSERT_EQ(::chown(file.c_str(), 4001, 4001), 0); },
         [&] { ASSERT_EQ(::chown(file.c_str(), 0, 0), 0); }, file.string() + " belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        zv::test::LogCapture log;
        EXPECT_TRUE(ProtocolInstallDb::create()->protocols().empty());
        EXPECT_TRUE(log.contains("Refused installed protocols: " + c.reason, spdlog::level::err)) << c.reason;
        EXPECT_EQ(zv::test::readFile(file), content);
        c.restore();
    }
    EXPECT_EQ(ProtocolInstallDb::create()->protocols().size(), 1u);
}

TEST_F(ProtocolInstallDbTest, ALocalServerIsAddedAsALocalhostRecordOncePerCallAndNotWritten)
{
    const ka::testing::ProtocolServerPeer server;
    ASSERT_NE(server.port(), 0) << server.output();
    ProtocolInstallDb db(m_file.string());
    db.addLocalhostProtocol(server.port());
    db.addLocalhostProtocol(server.port());
    ASSERT_EQ(db.protocols().size(), 2u);
    const InstallInfo expected =
        ka::protocols::loadMetadataJson(ka::protocols::parseJsonData(ka::testing::testPackage().at("metadata.json")));
    for (std::size_t i = 0; i < 2; ++i) {
        const InstallInfo& added = db.protocols()[i];
        EXPECT_EQ(added.path().value(), boost::filesystem::path("/localhost") / std::to_string(server.port()));
        EXPECT_EQ(added.path().value().parent_path(), boost::filesystem::path("/localhost"));
        EXPECT_EQ(added.displayName(), "Cell count");
        EXPECT_EQ(added.uuid().value(), expected.uuid().value());
        EXPECT_EQ(added.fullVersion(), expected.fullVersion());
    }
    EXPECT_EQ(server.record().requests, (std::vector<std::string>{"GET /metadata", "GET /metadata"}));
    EXPECT_FALSE(std::filesystem::exists(m_file));
}

TEST_F(ProtocolInstallDbTest, APortWithoutServerOrOutOfRangeOnlyLogsTheFailure)
{
    ProtocolInstallDb db(m_file.string());
    db.protocols().push_back(record("Kept", "/data/kept.ka"));
    for (const unsigned port : {static_cast<unsigned>(zv::test::freePort()), 0u, 70000u}) {
        SCOPED_TRACE(port);
        zv::test::LogCapture log;
        EXPECT_NO_THROW(db.addLocalhostProtocol(port));
        EXPECT_TRUE(log.contains(" Cannot add local protocol service", spdlog::level::err));
        ASSERT_EQ(db.protocols().size(), 1u);
        EXPECT_EQ(db.protocols()[0].displayName(), "Kept");
    }
}

} // namespace
