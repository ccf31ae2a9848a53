// The configuration manager against s3rver and real local files in the process's user folder,
// created and answering on a thread of its own.

#include "CloudConfigurationFixture.h"

#include "devices/ConfigurationXml.h"
#include "devices/impls/ConfigurationManager.h"

#include <testsupport/PeerProcess.h>
#include <definitions/sarnik/zv_paths.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ServerThread.h>

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace zv {
namespace {

using test::Answers;

// An empty optional means the file could not be opened, which differs from a file with no text.
// Binary mode keeps the bytes as they are, so the tests can compare whole files exactly.
std::optional<std::string> readFile(const boost::filesystem::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    if (!file)
        return std::nullopt;
    return std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void writeFile(const boost::filesystem::path& path, const std::string& text)
{
    boost::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before the manager reads it.
    std::ofstream(path.string(), std::ios::binary) << text;
}

// Must follow the name the manager gives to a replaced file, or the backup checks would look in
// the wrong place.
std::string backupOf(const boost::filesystem::path& path)
{
    return path.string() + ".backup";
}

// Each test first clears its serial with fresh(), then arranges the store and the local file, and
// only then calls ask(), which creates the manager and makes the request.
class ConfigurationManagerTest : public test::CloudConfigurationFixture
{
protected:
    void TearDown() override
    {
        // Destroys the manager on the thread it lives on, and before m_answers, which its
        // connections point to.
        m_thread.run([this] { m_manager.reset(); });
    }

    /// A fresh serial: no object and no local file or backup.
    boost::filesystem::path fresh(const std::string& serial)
    {
        // The result is ignored, since usually there is nothing to delete. Removing a missing file
        // is no error either.
        store()->deleteObject(cloudConfigKey(serial, ConfigFormat::Format11));
        const boost::filesystem::path path = getConfigPath(serial);
        boost::filesystem::remove(path);
        boost::filesystem::remove(backupOf(path));
        return path;
    }

    /// Asks a manager made on the provider thread for serial and returns its one answer.
    Answers::Answer ask(const std::string& serial)
    {
        m_thread.run([this] {
            m_manager = std::make_unique<ConfigurationManager>();
            m_answers = std::make_unique<Answers>(*m_manager);
        });
        // Made in a second call, once the manager exists and its answers are being recorded.
        m_thread.run([&] { m_manager->configurationRequested(QString::fromStdString(serial)); });
        EXPECT_TRUE(m_answers->waitFor(1));
        const auto answers = m_answers->all();
        EXPECT_EQ(answers.size(), 1u);
        if (answers.empty())
            return {false, {}, "no answer", nullptr};
        EXPECT_EQ(answers[0].thread, m_thread.thread());
        return answers[0];
    }

    test::ServerThread m_thread;
    std::unique_ptr<ConfigurationManager> m_manager;
    std::unique_ptr<Answers> m_answers;
};

// What lies at the serial's local path before the manager is asked. Only Readable can be
// delivered; the other kinds of file must not win, whatever revision they carry.
enum class Local
{
    Missing,
    Readable,
    OtherSerial,
    Unparsable,
    Format10,
};
enum class Delivered
{
    Local,
    Cloud,
    NotFound,
};

// One line of the decision table: what the store and the disk hold, and which of them must be
// delivered. localRevision has no effect for a missing or unparsable file.
struct Row
{
    const char* name;
    std::optional<int> cloud; // the cloud configVersion, when the store has one
    Local local;
    int localRevision;
    Delivered delivered;
};

class ConfigurationManagerDecision : public ConfigurationManagerTest, public ::testing::WithParamInterface<Row>
{
};

TEST_P(ConfigurationManagerDecision, DeliversByRevisionAndKeepsTheReplacedFileAsBackup)
{
    const Row row = GetParam();
    const std::string serial = std::string("QB-M-") + row.name;
    const boost::filesystem::path path = fresh(serial);

    Configuration cloud = configurationOf(serial, row.cloud.value_or(0));
    // Sets the cloud record apart from the local one, so that with equal revisions the test still
    // sees which of the two was delivered.
    cloud.camera.type = "cloud camera";
    if (row.cloud) {
        ASSERT_TRUE(store()->putObject(cloudConfigKey(serial, ConfigFormat::Format11), configToXml(cloud)));
    }

    const Configuration local = configurationOf(serial, row.localRevision);
    std::string localText;
    switch (row.local) {
    case Local::Missing:
        break;
    case Local::Readable:
        localText = configToXml(local);
        break;
    case Local::OtherSerial:
        localText = configToXml(configurationOf("QB-M-SOMEONE-ELSE", row.localRevision));
        break;
    case Local::Unparsable:
        localText = "<Morvane format=\"11\"";
        break;
    case Local::Format10:
        localText = configToXml(local);
        // The 11 is the length of the text format="11", quotes included. If the writer stopped
        // producing exactly this text, find would return npos and replace would throw.
        localText.replace(localText.find("format=\"11\""), 11, "format=\"10\"");
        break;
    }
    if (row.local != Local::Missing)
        writeFile(path, localText);

    const Answers::Answer answer = ask(serial);
    switch (row.delivered) {
    case Delivered::Local:
        ASSERT_TRUE(answer.found);
        test::expectSameConfiguration(answer.configuration, local);
        EXPECT_EQ(readFile(path), localText) << "the local file stays as it was";
        EXPECT_FALSE(boost::filesystem::exists(backupOf(path)));
        break;
    case Delivered::Cloud:
        ASSERT_TRUE(answer.found);
        test::expectSameConfiguration(answer.configuration, cloud);
        // Delivering the cloud record is only half of the result: it must also be on disk, so that
        // the next start without a server can use it.
        EXPECT_EQ(readFile(path), configToXml(cloud)) << "the cloud configuration is now the local file";
        if (row.local == Local::Missing)
            EXPECT_FALSE(boost::filesystem::exists(backupOf(path)));
        else
            EXPECT_EQ(readFile(backupOf(path)), localText) << "the replaced file is the backup";
        break;
    case Delivered::NotFound:
        ASSERT_FALSE(answer.found);
        EXPECT_EQ(answer.serial.toStdString(), serial);
        // A local file that can't be used is still left as it was, without a backup, because
        // nothing replaced it.
        EXPECT_EQ(readFile(path), row.local == Local::Missing ? std::nullopt : std::optional(localText));
        EXPECT_FALSE(boost::filesystem::exists(backupOf(path)));
        break;
    }
}

// The higher revision wins and a tie keeps the local file, so 5 against 5 writes nothing. A local
// file of another serial or of format 10 loses even with revision 9 against 5. The names become
// part of the serial and must differ, or rows would share objects and files.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigurationManagerDecision,
    ::testing::Values(Row{"CLOUD-NEWER", 5, Local::Readable, 3, Delivered::Cloud},
                      Row{"EQUAL", 5, Local::Readable, 5, Delivered::Local},
                      Row{"LOCAL-NEWER", 3, Local::Readable, 5, Delivered::Local},
                      Row{"CLOUD-ONLY", 5, Local::Missing, 0, Delivered::Cloud},
                      Row{"CLOUD-OTHER-LOCAL", 5, Local::OtherSerial, 9, Delivered::Cloud},
                      Row{"CLOUD-BROKEN-LOCAL", 5, Local::Unparsable, 0, Delivered::Cloud},
                      Row{"CLOUD-OLD-FORMAT-LOCAL", 5, Local::Format10, 9, Delivered::Cloud},
                      Row{"LOCAL-ONLY", std::nullopt, Local::Readable, 5, Delivered::Local},
                      Row{"NEITHER", std::nullopt, Local::Missing, 0, Delivered::NotFound},
                      Row{"OTHER-LOCAL-ONLY", std::nullopt, Local::OtherSerial, 5, Delivered::NotFound},
                      Row{"BROKEN-LOCAL-ONLY", std::nullopt, Local::Unparsable, 0, Delivered::NotFound}),
    [](const ::testing::TestParamInfo<Row>& info) {
        std::string name = info.param.name;
        // GoogleTest allows only letters, digits and underscores in these names, so the hyphens
        // have to go.
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST_F(ConfigurationManagerTest, CloudDocumentOfAnotherInstrumentIsNotWrittenAndTheLocalFileIsUsed)
{
    const boost::filesystem::path path = fresh("QB-M-ASKED");
    const boost::filesystem::path otherPath = fresh("QB-M-INTRUDER");
    // Revision 50 is far above the local 1, so a choice by revision alone would take the foreign
    // document; the serial has to be checked first.
    ASSERT_TRUE(store()->putObject("QB-M-ASKED/config_F11.xml", configToXml(configurationOf("QB-M-INTRUDER", 50))));
    const Configuration local = configurationOf("QB-M-ASKED", 1);
    writeFile(path, configToXml(local));
    test::LogCapture log;

    const Answers::Answer answer = ask("QB-M-ASKED");
    ASSERT_TRUE(answer.found);
    test::expectSameConfiguration(answer.configuration, local);
    EXPECT_EQ(readFile(path), configToXml(local));
    EXPECT_FALSE(boost::filesystem::exists(backupOf(path)));
    EXPECT_FALSE(boost::filesystem::exists(otherPath)) << "nothing is written for the intruding serial";
    EXPECT_TRUE(log.contains("belongs to QB-M-INTRUDER", spdlog::level::err));
    EXPECT_TRUE(log.contains("Local config found, no cloud config available", spdlog::level::info));
}

TEST_F(ConfigurationManagerTest, UnreachableServerFallsBackToTheLocalFile)
{
    const boost::filesystem::path path = fresh("QB-M-OFFLINE");
    const Configuration local = configurationOf("QB-M-OFFLINE", 2);
    writeFile(path, configToXml(local));
    // Set only after fresh(), which still needs the real server to delete the object.
    test::ScopedEnv nowhere("ZV_S3_ENDPOINT_URL", "http://127.0.0.1:" + std::to_string(zv::test::freePort()) + "/");

    const Answers::Answer answer = ask("QB-M-OFFLINE");
    ASSERT_TRUE(answer.found);
    test::expectSameConfiguration(answer.configuration, local);
}

TEST_F(ConfigurationManagerTest, CloudConfigurationThatCannotBeStoredLocallyIsNotUsed)
{
    const boost::filesystem::path path = fresh("QB-M-NO-DISK");
    const Configuration older = configurationOf("QB-M-NO-DISK", 1);
    writeFile(path, configToXml(older));
    // Revision 4 beats the local 1, so without the blocked write the cloud record would be
    // delivered.
    ASSERT_TRUE(store()->putObject("QB-M-NO-DISK/config_F11.xml", configToXml(configurationOf("QB-M-NO-DISK", 4))));
    // A folder where the new file's text would go makes the write fail, also for root.
    boost::filesystem::create_directories(path.string() + ".new/blocked");
    test::LogCapture log;

    const Answers::Answer answer = ask("QB-M-NO-DISK");
    // Removed before the assertions, because a failing ASSERT would leave the test and the folder
    // behind, and fresh() does not clear it for the next run.
    boost::filesystem::remove_all(path.string() + ".new");
    ASSERT_TRUE(answer.found);
    test::expectSameConfiguration(answer.configuration, older);
    EXPECT_EQ(readFile(path), configToXml(older));
    EXPECT_TRUE(log.contains("Cloud configuration not stored locally, not used", spdlog::level::err));
}

TEST_F(ConfigurationManagerTest, CloudConfigurationThatCannotBeStoredAndNoLocalFileIsNotFound)
{
    const boost::filesystem::path path = fresh("QB-M-NO-DISK-2");
    ASSERT_TRUE(store()->putObject("QB-M-NO-DISK-2/config_F11.xml", configToXml(configurationOf("QB-M-NO-DISK-2", 4))));
    boost::filesystem::create_directories(path.string() + ".new/blocked");

    // The cloud record itself is good, but one that can't be stored is not delivered, and here no
    // local file is left to fall back on.
    const Answers::Answer answer = ask("QB-M-NO-DISK-2");
    boost::filesystem::remove_all(path.string() + ".new");
    EXPECT_FALSE(answer.found);
    EXPECT_EQ(answer.serial, "QB-M-NO-DISK-2");
    EXPECT_FALSE(boost::filesystem::exists(path));
}

TEST_F(ConfigurationManagerTest, DecisionIsLoggedWithBothRevisions)
{
    const boost::filesystem::path path = fresh("QB-M-LOG");
    writeFile(path, configToXml(configurationOf("QB-M-LOG", 3)));
    ASSERT_TRUE(store()->putObject("QB-M-LOG/config_F11.xml", configToXml(configurationOf("QB-M-LOG", 8))));
    // The capture must start before the request, since the decision is logged while ask() is
    // waiting.
    test::LogCapture log;
    ASSERT_TRUE(ask("QB-M-LOG").found);
    EXPECT_TRUE(log.contains("Local config found with revision 3 (cloud has 8)", spdlog::level::info));
    EXPECT_TRUE(log.contains("Writing cloud configuration to disk and using it.", spdlog::level::info));
}

} // namespace
} // namespace zv
