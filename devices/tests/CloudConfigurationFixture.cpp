#include "CloudConfigurationFixture.h"

#include <algorithm>

namespace zv::test {

namespace {

bool concerns(const Answers::Answer& answer, const std::string& serial)
{
    return answer.found ? answer.configuration.serial == serial : answer.serial.toStdString() == serial;
}

} // namespace

Answers::Answers(ConfigurationProvider& provider)
{
    // Direct connections: the answer is recorded on the thread that emits it.
    QObject::connect(
        &provider, &ConfigurationProvider::configurationFound, &provider,
        [this](const Configuration& configuration) {
            add({true, configuration, {}, QThread::currentThread()});
        },
        Qt::DirectConnection);
    QObject::connect(
        &provider, &ConfigurationProvider::configurationNotFound, &provider,
        [this](const QString& serial) {
            add({false, {}, serial, QThread::currentThread()});
        },
        Qt::DirectConnection);
}

void Answers::add(Answer answer)
{
    {
        std::lock_guard lock(m_mutex);
        m_answers.push_back(std::move(answer));
    }
    m_arrived.notify_all();
}

// An answer may need the object store's round trips: on a loaded machine these took over 10 s.
// The wait ends as soon as the answers are there.
constexpr auto ANSWER_WAIT = std::chrono::seconds(60);

bool Answers::waitFor(std::size_t count)
{
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_for(lock, ANSWER_WAIT, [&] { return m_answers.size() >= count; });
}

bool Answers::waitForAbout(const std::string& serial)
{
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_for(lock, ANSWER_WAIT, [&] {
        return std::any_of(m_answers.begin(), m_answers.end(),
                           [&](const Answer& answer) { return concerns(answer, serial); });
    });
}

std::vector<Answers::Answer> Answers::all() const
{
    std::lock_guard lock(m_mutex);
    return m_answers;
}

std::vector<Answers::Answer> Answers::about(const std::string& serial) const
{
    std::vector<Answer> matching;
    for (const Answer& answer : all()) {
        if (concerns(answer, serial))
            matching.push_back(answer);
    }
    return matching;
}

void CloudConfigurationFixture::SetUpTestSuite()
{
    s_peer = std::make_unique<cloud::test::S3rverPeer>();
    // Set once for the whole suite, before any provider or pool thread of it runs: setting a new
    // environment variable can move the environment while another thread reads it (a thread
    // starting up reads it), so it must not change under the tests' threads.
    s_env = s_peer->useForClients();
}

void CloudConfigurationFixture::TearDownTestSuite()
{
    s_env.clear();
    s_peer.reset();
}

void CloudConfigurationFixture::SetUp()
{
    // A missing peer is a failure, not a skip: these tests are about the real object store.
    ASSERT_TRUE(s_peer->running()) << s_peer->error();
}

std::unique_ptr<cloud::IS3Client> CloudConfigurationFixture::store()
{
    return cloud::createS3Client(cloud::S3Server::Aws, cloud::AwsS3Bucket::Data);
}

Configuration CloudConfigurationFixture::configurationOf(const std::string& serial, int revision)
{
    Configuration configuration = fullConfiguration();
    configuration.serial = serial;
    configuration.configVersion = revision;
    return configuration;
}

} // namespace zv::test
