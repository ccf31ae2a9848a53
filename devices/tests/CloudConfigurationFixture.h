#pragma once

// Shared by the object-store configuration tests: one s3rver peer per test suite that the
// clients of this process reach, a store client for arranging objects, and the collected answers
// of a provider (which the tests run on a ServerThread of their own).

#include <devices/testing/ConfigurationFixture.h>

#include <cloud/IS3Client.h>
#include <cloud/testing/S3rverPeer.h>
#include <devices/ConfigurationProvider.h>

#include <QObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zv::test {

/// Every answer of one provider, recorded on the thread that emits it.
class Answers
{
public:
    struct Answer
    {
        bool found;
        Configuration configuration; // when found
        QString serial;              // when not found
        QThread* thread;
    };

    explicit Answers(ConfigurationProvider& provider);

    /// Waits until at least count answers arrived (10 s at most); true when they did.
    bool waitFor(std::size_t count);
    /// Waits until an answer about serial arrived (10 s at most); true when one did.
    bool waitForAbout(const std::string& serial);
    std::vector<Answer> all() const;
    /// The answers that concern serial (a found record of that serial or a not-found of it).
    std::vector<Answer> about(const std::string& serial) const;

private:
    void add(Answer answer);

    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Answer> m_answers;
};

class CloudConfigurationFixture : public ConfigurationFixture
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    /// A client of the bucket the providers use by default.
    static std::unique_ptr<cloud::IS3Client> store();
    /// The full test record with another serial number and revision.
    static Configuration configurationOf(const std::string& serial, int revision);

    static inline std::unique_ptr<cloud::test::S3rverPeer> s_peer;
    static inline std::vector<std::unique_ptr<ScopedEnv>> s_env;
};

} // namespace zv::test
