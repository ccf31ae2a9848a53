/*
 * Runs the probe program as real child processes and judges the single-instance rules by what they
 * print and how they end. Short-lived probes run to their end through probe, while HeldPrimary
 * keeps one alive so that others meet a taken lock. A test has to see the held process print
 * "primary" before it starts another, or the two would race for the lock.
 */
#include <testsupport/ChildProcess.h>

#include <gtest/gtest.h>

#include <QProcess>
#include <QUuid>

#include <string>

namespace {

// The offscreen platform lets the probe's QApplication start without a display.
const zv::test::EnvironmentChanges HEADLESS{{"QT_QPA_PLATFORM", "offscreen"}};

// Each test its own application name: the tests of this program run at the same time.
std::string uniqueApplication()
{
    return "probe-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

zv::test::ChildOutcome probe(const std::string& application, const std::string& kind)
{
    return zv::test::runProgram({ZV_SINGLE_APPLICATION_PROBE, application, kind}, HEADLESS);
}

bool says(const zv::test::ChildOutcome& outcome, const std::string& line)
{
    // The newline keeps a line that merely starts with the text from matching.
    return outcome.output.find(line + "\n") != std::string::npos;
}

// A primary that runs until the test ends it.
class HeldPrimary
{
public:
    explicit HeldPrimary(const std::string& application)
    {
        m_process.setProcessEnvironment([] {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("QT_QPA_PLATFORM", "offscreen");
            return environment;
        }());
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(ZV_SINGLE_APPLICATION_PROBE, {QString::fromStdString(application), "hold"});
    }
    // Also runs when a failed ASSERT leaves the test early, so no held process outlives its test.
    ~HeldPrimary()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // Reads the primary's output until it holds line.
    bool waitForLine(const QByteArray& line)
    {
        // Output accumulates, so a line that came in the same chunk as an earlier one is found
        // without waiting. The time limit applies to each wait for new output, not to the whole
        // call.
        while (!m_output.contains(line + "\n")) {
            if (!m_process.waitForReadyRead(30000))
                return false;
            m_output += m_process.readAllStandardOutput();
        }
        return true;
    }

    int end()
    {
        // The probe's read then returns 0, which makes it quit its event loop and return 0 from
        // main. A crash is reported as -1.
        m_process.closeWriteChannel();
        m_process.waitForFinished(30000);
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

TEST(SingleApplication, TheFirstInstanceIsPrimaryAndALaterOneSecondaryUntilThePrimaryEnds)
{
    const std::string application = uniqueApplication();
    HeldPrimary primary(application);
    ASSERT_TRUE(primary.waitForLine("primary"));

    const auto second = probe(application, "exit");
    EXPECT_TRUE(second.exited && second.exitCode == 0) << second.output;
    EXPECT_TRUE(says(second, "secondary")) << second.output;
    // The trailing "probe" is the user data each probe process passes to its constructor.
    EXPECT_TRUE(primary.waitForLine("instance started probe"));

    // Another application has a primary of its own.
    const auto other = probe(uniqueApplication(), "exit");
    EXPECT_TRUE(says(other, "primary")) << other.output;

    // The primary has to be gone before the next probe starts, since its destructor is what frees
    // the lock.
    EXPECT_EQ(primary.end(), 0);
    const auto after = probe(application, "exit");
    EXPECT_TRUE(says(after, "primary")) << after.output;
}

TEST(SingleApplication, AnInstanceThatDiedLeavesItsPlaceToTheNext)
{
    const std::string application = uniqueApplication();
    // SIGKILL skips the destructor, so the lock file stays behind with the id of a process that no
    // longer exists.
    const auto died = probe(application, "die");
    ASSERT_FALSE(died.exited);
    EXPECT_EQ(died.signal, SIGKILL);
    EXPECT_TRUE(says(died, "primary")) << died.output;

    // QLockFile sees that the recorded process is dead and hands the lock over, even with a stale
    // time of 0.
    const auto next = probe(application, "exit");
    EXPECT_TRUE(says(next, "primary")) << next.output;
}

TEST(SingleApplication, ASecondaryThatIsNotAllowedEndsInItsConstructor)
{
    const std::string application = uniqueApplication();
    HeldPrimary primary(application);
    ASSERT_TRUE(primary.waitForLine("primary"));

    const auto refused = probe(application, "only");
    EXPECT_TRUE(refused.exited && refused.exitCode == 0) << refused.output;
    // Nothing after the constructor ran.
    EXPECT_FALSE(says(refused, "secondary")) << refused.output;
    // The probe prints its role and "running" only after construction, so neither may appear.
    EXPECT_EQ(refused.output.find("running"), std::string::npos) << refused.output;
}

} // namespace
