// The object-store provider and the push against s3rver, with the provider on a thread of its own.

#include "CloudConfigurationFixture.h"

#include "devices/ConfigurationXml.h"
#include "devices/impls/ConfigurationAwsS3Provider.h"

#include <testsupport/PeerProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ServerThread.h>

#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zv {
namespace {

using test::Answers;

// The current document's key has an underscore before the format and a revision's key has hyphens,
// so an archived revision can't take the place of the current one.
TEST(CloudConfigurationKeys, AreBuiltFromSerialFormatNumberAndRevision)
{
    const struct
    {
        ConfigFormat format;
        int revision;
        const char* current;
        const char* revisionKey;
    } cases[] = {
        {ConfigFormat::Format7, 1, "QB-01/config_F7.xml", "QB-01/config-F7-V1.xml"},
        {ConfigFormat::Format10, 12, "QB-01/config_F10.xml", "QB-01/config-F10-V12.xml"},
        {ConfigFormat::Format11, 6, "QB-01/config_F11.xml", "QB-01/config-F11-V6.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        EXPECT_EQ(cloudConfigKey("QB-01", c.format), c.current);
        EXPECT_EQ(cloudConfigRevisionKey("QB-01", c.format, c.revision), c.revisionKey);
    }
}

/// Forwards to a real client and records each operation by name and key; after() runs once an
/// operation has returned (a test stops the server there).
class RecordingClient : public cloud::IS3Client
{
public:
    // Takes over the real client, which lives as long as the recorder.
    explicit RecordingClient(std::unique_ptr<cloud::IS3Client> real) : m_real(std::move(real)) {}

    bool copyObject(const std::string& source, const std::string& destination) override
    {
        // The real call is an argument of done(), so it has already finished when done() records
        // it. A failed operation is therefore recorded as well, which the failing-copy test relies
        // on.
        return done("copy " + source + " " + destination, m_real->copyObject(source, destination));
    }
    bool deleteObject(const std::string& key) override { return done("delete " + key, m_real->deleteObject(key)); }
    bool putObject(const std::string& key, const std::string& content) override
    {
        return done("put " + key, m_real->putObject(key, content));
    }
    std::string getText(const std::string& key) override { return done("get " + key, m_real->getText(key)); }
    // This call and the two below are forwarded without being recorded, so a comparison of
    // m_operations would not show them.
    std::vector<std::string> listObjects() override { return m_real->listObjects(); }
    std::string objectUrl() override { return m_real->objectUrl(); }
    bool downloadObject(const std::string& key, const boost::filesystem::path& destination) override
    {
        return m_real->downloadObject(key, destination);
    }

    std::vector<std::string> m_operations;
    // Empty unless a test sets it. It runs inside the client call, before the caller gets the
    // result, so a hook can change the server between two steps of one push.
    std::function<void(const std::string&)> m_after;

private:
    // T is bool for the writes and std::string for getText; the result passes through unchanged,
    // failures included.
    template <class T>
    T done(const std::string& operation, T result)
    {
        m_operations.push_back(operation);
        // Calling an empty std::function would throw, hence the check.
        if (m_after)
            m_after(operation);
        return result;
    }

    std::unique_ptr<cloud::IS3Client> m_real;
};

// Keeps the provider on m_thread for its whole life: it is created, asked and destroyed there,
// while the test body waits on m_answers. A test calls provider() first, because request() and
// settle() use the objects it makes.
class ConfigurationAwsS3ProviderTest : public test::CloudConfigurationFixture
{
protected:
    void TearDown() override
    {
        // The provider must go before m_answers, whose address its connections hold, and m_answers
        // would otherwise be the first member destroyed. Where a test has already reset the
        // provider this does nothing.
        m_thread.run([this] { m_provider.reset(); });
    }

    /// A provider of the default server and bucket, created on the provider thread.
    ConfigurationAwsS3Provider& provider()
    {
        // Answers is connected in the same call that creates the provider, before a request can be
        // made, so no answer is missed.
        m_thread.run([this] {
            m_provider = std::make_unique<ConfigurationAwsS3Provider>();
            m_answers = std::make_unique<Answers>(*m_provider);
        });
        return *m_provider;
    }

    // Goes through requestLegacyConfiguration, which takes the format; tests of the plain request
    // call configurationRequested themselves.
    void request(const std::string& serial, ConfigFormat format = ConfigFormat::Format11)
    {
        m_thread.run([&] { m_provider->requestLegacyConfiguration(QString::fromStdString(serial), format); });
    }

    /// Requests a serial that is surely found and waits for that answer and for every earlier one.
    /// A request returns once the fetch before it has ended, which posted its answer, and each
    /// request is made once the one before it returned: when the barrier's request returns, every
    /// earlier answer is posted, and a call posted then to the provider's thread runs after them.
    /// The barrier's own fetch runs beside the one before it and may answer first.
    void settle()
    {
        const std::string barrier = "QB-BARRIER";
        // A failed ASSERT leaves only settle(), and the calling test goes on. The barrier also
        // adds its own answer and its own log lines, so tests look up answers with about()
        // afterwards and count one more request in the log.
        ASSERT_TRUE(store()->putObject(cloudConfigKey(barrier, ConfigFormat::Format11),
                                       configToXml(configurationOf(barrier, 1))));
        request(barrier);
        m_thread.run([] {});
        ASSERT_TRUE(m_answers->waitForAbout(barrier));
    }

    test::ServerThread m_thread;
    std::unique_ptr<ConfigurationAwsS3Provider> m_provider;
    std::unique_ptr<Answers> m_answers;
};

TEST_F(ConfigurationAwsS3ProviderTest, FoundConfigurationArrivesLaterOnTheProviderThread)
{
    const Configuration stored = configurationOf("QB-P-FOUND", 3);
    ASSERT_TRUE(store()->putObject("QB-P-FOUND/config_F11.xml", configToXml(stored)));
    ConfigurationAwsS3Provider& cloud = provider();
    // 99 tells a value that was never written from a real count of zero.
    std::size_t answersWhenReturned = 99;
    m_thread.run([&] {
        cloud.configurationRequested("QB-P-FOUND");
        // The answer is a posted event: it cannot have come while this thread is busy here.
        answersWhenReturned = m_answers->all().size();
    });
    EXPECT_EQ(answersWhenReturned, 0u);
    ASSERT_TRUE(m_answers->waitFor(1));
    const auto answers = m_answers->all();
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].found);
    EXPECT_EQ(answers[0].thread, m_thread.thread());
    test::expectSameConfiguration(answers[0].configuration, stored);
}

TEST_F(ConfigurationAwsS3ProviderTest, Variant0ReadsTheFormat7KeyAndDeliversFormat11)
{
    Configuration stored = configurationOf("QB-P-F7", 2);
    // The record is written as a format 7 document under the format 7 key, yet the delivered one
    // must say format 11. The serial and revision 2 have to survive the conversion.
    stored.format = 7;
    ASSERT_TRUE(store()->putObject("QB-P-F7/config_F7.xml", configToLegacyXml(stored, ConfigFormat::Format7)));
    test::LogCapture log;
    provider();
    request("QB-P-F7", ConfigFormat::Format7);
    ASSERT_TRUE(m_answers->waitFor(1));
    const auto answers = m_answers->all();
    ASSERT_TRUE(answers[0].found);
    EXPECT_EQ(answers[0].configuration.serial, "QB-P-F7");
    EXPECT_EQ(answers[0].configuration.format, 11);
    EXPECT_EQ(answers[0].configuration.configVersion, 2);
    EXPECT_TRUE(log.contains("AWS configuration requested: QB-P-F7/config_F7.xml", spdlog::level::info));
}

TEST_F(ConfigurationAwsS3ProviderTest, UnansweredRequestsGetExactlyOneNotFoundWithTheSerial)
{
    // A missing object, an unparsable one, an empty one and a document of another instrument.
    ASSERT_TRUE(store()->putObject("QB-P-BROKEN/config_F11.xml", "<Morvane format=\"11\"><camera"));
    // The key names QB-P-FOREIGN but the document inside says QB-P-OWNER. The answer must be a
    // not-found for the requested serial, and nothing may be delivered for the owner.
    ASSERT_TRUE(store()->putObject("QB-P-FOREIGN/config_F11.xml", configToXml(configurationOf("QB-P-OWNER", 9))));
    const std::vector<std::string> serials = {"QB-P-MISSING", "QB-P-BROKEN", "QB-P-FOREIGN"};
    test::LogCapture log;
    provider();
    for (const auto& serial : serials)
        request(serial);
    // Waiting for three answers would not reveal a surplus one. After settling, each earlier
    // answer has been recorded, so the counts below are final.
    settle();
    for (const auto& serial : serials) {
        SCOPED_TRACE(serial);
        const auto answers = m_answers->about(serial);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_FALSE(answers[0].found);
        EXPECT_EQ(answers[0].thread, m_thread.thread());
    }
    EXPECT_TRUE(m_answers->about("QB-P-OWNER").empty());
    EXPECT_TRUE(log.contains("AWS configuration of QB-P-BROKEN unusable", spdlog::level::err));
    EXPECT_TRUE(log.contains("belongs to QB-P-OWNER", spdlog::level::err));
    // Only the missing object counts as not found in the log; the broken and the foreign document
    // are reported as errors instead, although the requester gets the same kind of answer for all
    // three.
    EXPECT_EQ(log.matching("AWS configuration not found").size(), 1u);
}

TEST_F(ConfigurationAwsS3ProviderTest, SerialThatMayNotNameAKeyIsNotFoundWithoutARequest)
{
    test::LogCapture log;
    provider();
    // An empty serial, a path step upwards, a space, a slash, 65 characters and bytes outside
    // ASCII: each must be refused before it becomes part of a key.
    const std::vector<std::string> serials = {"", "../QB-1", "QB 1", "QB/1", std::string(65, 'A'), "QB-\xC3\xA9"};
    for (const auto& serial : serials)
        request(serial);
    // Refused serials are answered too, one not-found each; settling afterwards would bring any
    // second answer to light.
    ASSERT_TRUE(m_answers->waitFor(serials.size()));
    settle();
    for (const auto& serial : serials) {
        SCOPED_TRACE(serial);
        const auto answers = m_answers->about(serial);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_FALSE(answers[0].found);
    }
    EXPECT_EQ(log.matching("AWS configuration requested").size(), 1u) << "only the settling request";
    EXPECT_EQ(log.matching("Invalid serial number for an object key").size(), serials.size());
}

TEST_F(ConfigurationAwsS3ProviderTest, OverlappingRequestsAreBothAnswered)
{
    // Only QB-P-FIRST is stored, so the request for QB-P-SECOND between the two others must end as
    // not found.
    ASSERT_TRUE(store()->putObject("QB-P-FIRST/config_F11.xml", configToXml(configurationOf("QB-P-FIRST", 1))));
    provider();
    // All three calls are made in one go, so the provider thread gets back to its event loop only
    // after the last. Answers posted meanwhile must pile up without replacing one another.
    m_thread.run([&] {
        // The second request waits for the first fetch; the first answer is still delivered.
        m_provider->configurationRequested("QB-P-FIRST");
        m_provider->configurationRequested("QB-P-SECOND");
        m_provider->configurationRequested("QB-P-FIRST");
    });
    ASSERT_TRUE(m_answers->waitFor(3));
    EXPECT_EQ(m_answers->about("QB-P-FIRST").size(), 2u);
    ASSERT_EQ(m_answers->about("QB-P-SECOND").size(), 1u);
    EXPECT_FALSE(m_answers->about("QB-P-SECOND")[0].found);
}

TEST_F(ConfigurationAwsS3ProviderTest, DestructionWaitsForTheRunningFetch)
{
    ASSERT_TRUE(store()->putObject("QB-P-DYING/config_F11.xml", configToXml(configurationOf("QB-P-DYING", 1))));
    test::LogCapture log;
    provider();
    m_thread.run([&] {
        // The request and the reset share one call, so the thread can't deliver the answer before
        // the provider is gone.
        m_provider->configurationRequested("QB-P-DYING");
        m_provider.reset();
        // The fetch had ended (it logs before it posts) by the time the destructor returned.
        EXPECT_TRUE(log.contains("AWS configuration found"));
    });
    // Its answer went to an object that no longer exists: it was dropped, not delivered.
    m_thread.run([] { QCoreApplication::sendPostedEvents(); });
    // The posted events have been flushed on the provider thread by now, so an empty list means
    // the answer was dropped and is not merely late.
    EXPECT_TRUE(m_answers->all().empty());
}

TEST_F(ConfigurationAwsS3ProviderTest, UnreachableServerIsNotFound)
{
    // Set before the provider is created and kept until the test body ends, so that it covers the
    // whole fetch. The port is one that was free a moment ago, where no server is expected to
    // answer.
    test::ScopedEnv nowhere("ZV_S3_ENDPOINT_URL", "http://127.0.0.1:" + std::to_string(zv::test::freePort()) + "/");
    provider();
    request("QB-P-OFFLINE");
    ASSERT_TRUE(m_answers->waitFor(1));
    const auto answers = m_answers->all();
    EXPECT_FALSE(answers[0].found);
    EXPECT_EQ(answers[0].serial, "QB-P-OFFLINE");
}

TEST_F(ConfigurationAwsS3ProviderTest, OtherEventsAreIgnored)
{
    provider();
    m_thread.run([&] {
        // One event has a freshly registered type and the other the first number of the user
        // range, so a handler that took any custom event for its own answer would be caught.
        QEvent other(static_cast<QEvent::Type>(QEvent::registerEventType()));
        // sendEvent calls the handler before it returns and does not take ownership, so events on
        // the stack are fine and an answer emitted by the handler would already be recorded.
        QCoreApplication::sendEvent(m_provider.get(), &other);
        QEvent user(QEvent::User);
        QCoreApplication::sendEvent(m_provider.get(), &user);
    });
    EXPECT_TRUE(m_answers->all().empty());
}

using PushConfigToAwsTest = test::CloudConfigurationFixture;

TEST_F(PushConfigToAwsTest, IdenticalConfigurationIsNotWrittenAgain)
{
    const Configuration stored = configurationOf("QB-U-SAME", 6);
    ASSERT_TRUE(store()->putObject("QB-U-SAME/config_F11.xml", configToXml(stored)));
    RecordingClient client(store());
    EXPECT_TRUE(pushConfigToAws(client, stored, ConfigFormat::Format11));
    // A single read and nothing else: no revision is archived and the number stays at 6.
    EXPECT_EQ(client.m_operations, std::vector<std::string>{"get QB-U-SAME/config_F11.xml"});
}

TEST_F(PushConfigToAwsTest, DifferentConfigurationKeepsTheStoredOneUnderItsOwnRevision)
{
    const Configuration stored = configurationOf("QB-U-NEW", 6);
    const std::string storedText = configToXml(stored);
    ASSERT_TRUE(store()->putObject("QB-U-NEW/config_F11.xml", storedText));
    // The new record carries revision 4, lower than the stored 6. The push must not use it: the
    // stored document is archived as V6 and the new one is written as 7, one above the stored
    // revision.
    Configuration fresh = configurationOf("QB-U-NEW", 4);
    fresh.camera.trgLen = 1024;
    RecordingClient client(store());
    EXPECT_TRUE(pushConfigToAws(client, fresh, ConfigFormat::Format11));

    // The order protects the stored document: it is copied to its revision key before the current
    // key is deleted, so a failure in between still leaves a copy.
    EXPECT_EQ(client.m_operations,
              (std::vector<std::string>{"get QB-U-NEW/config_F11.xml",
                                        "copy QB-U-NEW/config_F11.xml QB-U-NEW/config-F11-V6.xml",
                                        "delete QB-U-NEW/config_F11.xml", "put QB-U-NEW/config_F11.xml"}));
    EXPECT_EQ(store()->getText("QB-U-NEW/config-F11-V6.xml"), storedText);
    // An empty text stands for no object here: nothing was filed under the caller's own revision.
    EXPECT_EQ(store()->getText("QB-U-NEW/config-F11-V4.xml"), "");
    fresh.configVersion = 7;
    EXPECT_EQ(store()->getText("QB-U-NEW/config_F11.xml"), configToXml(fresh));
}

TEST_F(PushConfigToAwsTest, NothingStoredIsUploadedDirectlyInTheGivenFormat)
{
    const struct
    {
        std::string serial;
        ConfigFormat format;
        const char* key;
    } cases[] = {{"QB-U-FIRST11", ConfigFormat::Format11, "QB-U-FIRST11/config_F11.xml"},
                 {"QB-U-FIRST7", ConfigFormat::Format7, "QB-U-FIRST7/config_F7.xml"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        Configuration fresh = configurationOf(c.serial, 4);
        RecordingClient client(store());
        EXPECT_TRUE(pushConfigToAws(client, fresh, c.format));
        // With nothing stored there is nothing to archive, so the upload directly follows the
        // read.
        EXPECT_EQ(client.m_operations,
                  (std::vector<std::string>{std::string("get ") + c.key, std::string("put ") + c.key}));
        // The text is compared with the record as it was passed in, so revision 4 is kept: without
        // a stored document the number is not raised.
        EXPECT_EQ(store()->getText(c.key), configToLegacyXml(fresh, c.format));
    }
}

TEST_F(PushConfigToAwsTest, PublicOverloadStoresWhatTheProviderReadsBack)
{
    const Configuration fresh = configurationOf("QB-U-PUBLIC", 2);
    // This overload makes its own client from the server and bucket; the read below goes through
    // the provider's fetch function, so writer and reader must agree on key and format.
    EXPECT_TRUE(pushConfigToAws(cloud::S3Server::Aws, cloud::AwsS3Bucket::Data, fresh, ConfigFormat::Format11));
    const auto read =
        fetchCloudConfiguration(cloud::S3Server::Aws, cloud::AwsS3Bucket::Data, "QB-U-PUBLIC", ConfigFormat::Format11);
    ASSERT_TRUE(read.has_value());
    test::expectSameConfiguration(*read, fresh);
    // A server kind outside the table is reported, not thrown.
    EXPECT_FALSE(pushConfigToAws(cloud::S3Server(7), cloud::AwsS3Bucket::Data, fresh, ConfigFormat::Format11));
}

TEST_F(PushConfigToAwsTest, SerialThatMayNotNameAKeyIsRefusedBeforeAnyRequest)
{
    for (const std::string serial : {"", "../x", "QB 1"}) {
        SCOPED_TRACE(serial);
        RecordingClient client(store());
        EXPECT_FALSE(pushConfigToAws(client, configurationOf(serial, 1), ConfigFormat::Format11));
        // Not even the read was made, so the serial is checked before a key is used.
        EXPECT_TRUE(client.m_operations.empty());
    }
}

TEST_F(PushConfigToAwsTest, UnparsableStoredDocumentFailsThePush)
{
    // Without a readable revision there is no key to archive this document under. The push gives
    // up after the read and leaves the stored object alone.
    ASSERT_TRUE(store()->putObject("QB-U-BROKEN/config_F11.xml", "<Morvane"));
    test::LogCapture log;
    RecordingClient client(store());
    EXPECT_FALSE(pushConfigToAws(client, configurationOf("QB-U-BROKEN", 1), ConfigFormat::Format11));
    EXPECT_EQ(client.m_operations, std::vector<std::string>{"get QB-U-BROKEN/config_F11.xml"});
    EXPECT_TRUE(log.contains("Configuration of SN QB-U-BROKEN not stored", spdlog::level::err));
}

TEST_F(PushConfigToAwsTest, FailingCopyReturnsFalseAndDeletesNothing)
{
    // A server of its own: it is stopped between the read and the copy.
    cloud::test::S3rverPeer peer;
    ASSERT_TRUE(peer.running()) << peer.error();
    // From here on store() and the clients reach this peer and not the one of the suite. The
    // variables are declared after the peer and so are released before it.
    const auto env = peer.useForClients();
    ASSERT_TRUE(store()->putObject("QB-U-COPY/config_F11.xml", configToXml(configurationOf("QB-U-COPY", 6))));
    RecordingClient client(store());
    // The hook runs after the text was fetched but before the push sees it, so the copy is the
    // first operation to find the server gone. The rfind call with position 0 tests for a prefix.
    client.m_after = [&peer](const std::string& operation) {
        if (operation.rfind("get ", 0) == 0)
            peer.stop();
    };
    test::LogCapture log;
    EXPECT_FALSE(pushConfigToAws(client, configurationOf("QB-U-COPY", 7), ConfigFormat::Format11));
    // The failed copy is still recorded. No delete follows it, which matters because the current
    // object is then the only one.
    EXPECT_EQ(client.m_operations,
              (std::vector<std::string>{"get QB-U-COPY/config_F11.xml",
                                        "copy QB-U-COPY/config_F11.xml QB-U-COPY/config-F11-V6.xml"}));
    EXPECT_TRUE(log.contains("Could not copy", spdlog::level::err));
}

TEST_F(PushConfigToAwsTest, FailingDeleteOrUploadReturnsFalse)
{
    // The step after the named one finds the server gone.
    for (const std::string failing : {"copy", "delete"}) {
        SCOPED_TRACE(failing);
        // The previous round stopped its server, so each round needs a new one.
        cloud::test::S3rverPeer peer;
        ASSERT_TRUE(peer.running()) << peer.error();
        const auto env = peer.useForClients();
        ASSERT_TRUE(store()->putObject("QB-U-STEP/config_F11.xml", configToXml(configurationOf("QB-U-STEP", 6))));
        RecordingClient client(store());
        // The peer is captured by reference because the hook must stop this very server; the
        // step's name is copied.
        client.m_after = [&peer, failing](const std::string& operation) {
            if (operation.rfind(failing + " ", 0) == 0)
                peer.stop();
        };
        EXPECT_FALSE(pushConfigToAws(client, configurationOf("QB-U-STEP", 1), ConfigFormat::Format11));
        // Stopping after the copy gives get, copy and a failing delete, so 3 operations. Stopping
        // after the delete adds the failing put, so 4.
        EXPECT_EQ(client.m_operations.size(), failing == "copy" ? 3u : 4u);
    }
}

} // namespace
} // namespace zv
