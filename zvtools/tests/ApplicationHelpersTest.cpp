/*
 * Checks type registration, application info, Qt message logging, stored paths and plane buffers,
 * largely by comparing inputs with expected results. Several helpers act on state of the whole
 * process, such as the meta type registry, QCoreApplication and the "Tools" logger, so the tests
 * set up what they need first. Most message tests call the handler directly and read a LogCapture,
 * while the fatal one runs in a child process and reads a log file. Path tests write through one
 * PreferenceStore and read back through another and through QSettings.
 */
#include <zvtools/AppInfo.h>
#include <zvtools/MessageHandler.h>
#include <zvtools/MetaTypes.h>
#include <zvtools/PreferenceStore.h>

#include <foundation/VersionNumber.h>
#include <logging/Logger.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <QCoreApplication>
#include <QDir>
#include <QSequentialIterable>
#include <QVariant>

#include <boost/filesystem/path.hpp>
#include <gtest/gtest.h>

#include <csignal>

namespace zv {
namespace {

// Pairs a spelling with the type it must resolve to; two spellings may share one type, as
// "ZVError" and "zv::ZVError" do.
struct MetaTypeCase
{
    const char* name;
    QMetaType type;
};

TEST(MetaTypes, EveryListedNameResolvesToItsType)
{
    // Has to come before the lookups, because fromName finds a custom type only once it is
    // registered.
    registerZVToolsMetaTypes();
    using Plane = PlaneData<unsigned char>;
    const MetaTypeCase cases[] = {
        {"ZVError", QMetaType::fromType<ZVError>()},
        {"zv::ZVError", QMetaType::fromType<ZVError>()},
        {"PlaneData<unsigned char>", QMetaType::fromType<Plane>()},
        {"zv::PlaneData<unsigned char>", QMetaType::fromType<Plane>()},
        {"std::vector<PlaneData<unsigned char>>", QMetaType::fromType<std::vector<Plane>>()},
        {"const zv::ColorMap*", QMetaType::fromType<const ColorMap*>()},
        {"spdlog::level::level_enum", QMetaType::fromType<spdlog::level::level_enum>()},
        {"boost::filesystem::path", QMetaType::fromType<boost::filesystem::path>()},
        {"std::pair<QList<double>,QList<double>>", QMetaType::fromType<std::pair<QList<double>, QList<double>>>()},
        {"std::vector<float>", QMetaType::fromType<std::vector<float>>()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // fromName matches the spelling exactly, so the name is first brought to Qt's normalised
        // form.
        const QMetaType found = QMetaType::fromName(QMetaObject::normalizedType(c.name));
        // Ends the whole test at the first unknown name, so the cases after it are not tried.
        ASSERT_TRUE(found.isValid());
        EXPECT_EQ(found.id(), c.type.id());
    }
}

TEST(MetaTypes, VectorsInVariantsCanBeIterated)
{
    registerZVToolsMetaTypes();
    // Both values are exact in binary, so the comparison after the trip through QVariant needs no
    // tolerance.
    const QVariant floats = QVariant::fromValue(std::vector<float>{1.5f, 2.5f});
    ASSERT_TRUE(floats.canConvert<QSequentialIterable>());
    std::vector<float> seen;
    for (const QVariant& v : floats.value<QSequentialIterable>())
        seen.push_back(v.toFloat());
    EXPECT_EQ(seen, (std::vector<float>{1.5f, 2.5f}));

    // Three copies of a 2 by 4 plane; the size checked below counts planes, not their elements.
    const QVariant planes =
        QVariant::fromValue(std::vector<PlaneData<unsigned char>>(3, PlaneData<unsigned char>(2, 4)));
    ASSERT_TRUE(planes.canConvert<QSequentialIterable>());
    EXPECT_EQ(planes.value<QSequentialIterable>().size(), 3);
}

TEST(AppInfo, SetsVersionOrganisationAndName)
{
    // Changes static properties of QCoreApplication, which stay set for later tests in the same
    // process.
    setupAppInfo("Kelvo");
    EXPECT_EQ(QCoreApplication::applicationName(), "Kelvo");
    EXPECT_EQ(QCoreApplication::organizationName(), "Quorbel");
    EXPECT_FALSE(QCoreApplication::organizationDomain().isEmpty());
    EXPECT_EQ(QCoreApplication::applicationVersion().toStdString(), VersionNumber::currentVersion.str(false));
}

class MessageHandlerTest : public ::testing::Test
{
protected:
    // At a higher level the logger would drop the debug messages before a capture could see them.
    void SetUp() override { logger::getLogger("Tools")->set_level(spdlog::level::trace); }
};

TEST_F(MessageHandlerTest, LevelFollowsMessageType)
{
    // QtFatalMsg is left out because it ends the process; it has a test of its own below.
    const struct
    {
        QtMsgType type;
        spdlog::level::level_enum level;
    } cases[] = {
        {QtDebugMsg, spdlog::level::debug},
        {QtWarningMsg, spdlog::level::warn},
        {QtCriticalMsg, spdlog::level::err},
        {QtInfoMsg, spdlog::level::info},
    };
    // The arguments are file, line, function and category. The expected text puts the function
    // first, then the file and line as "(Widget.cpp@77)".
    const QMessageLogContext context("Widget.cpp", 77, "void Widget::paint()", "default");
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        // A new capture for each case, so the count of one below covers this message alone.
        test::LogCapture capture;
        qMessageOutputHandler(c.type, context, "something happened");
        const auto lines = capture.matching(" void Widget::paint() (Widget.cpp@77):something happened\r\n");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, c.level);
        EXPECT_NE(lines[0].text.find("[Tools"), std::string::npos);
        EXPECT_NE(lines[0].text.find("MessageHandler:"), std::string::npos);
    }
}

TEST_F(MessageHandlerTest, PropertyWarningsAreDroppedCaseSensitively)
{
    const QMessageLogContext context;
    test::LogCapture capture;
    // Dropping depends on both the type and the capital letter: the lower-case warning and the
    // debug message below are kept.
    qMessageOutputHandler(QtWarningMsg, context, "Property 'x' has no notify signal");
    EXPECT_TRUE(capture.lines().empty());
    qMessageOutputHandler(QtWarningMsg, context, "property 'x' has no notify signal");
    EXPECT_TRUE(capture.contains("property 'x' has no notify signal", spdlog::level::warn));
    qMessageOutputHandler(QtDebugMsg, context, "Property debug stays");
    EXPECT_TRUE(capture.contains("Property debug stays", spdlog::level::debug));
}

TEST_F(MessageHandlerTest, NoContextGivesEmptyFunctionFileAndLineMinusOne)
{
    const QMessageLogContext context;
    test::LogCapture capture;
    qMessageOutputHandler(QtDebugMsg, context, "bare");
    EXPECT_TRUE(capture.contains("  (@-1):bare\r\n", spdlog::level::debug));
}

TEST_F(MessageHandlerTest, EmptyMessageIsDropped)
{
    // The context is filled in, so only the empty text can be the reason for dropping the message.
    const QMessageLogContext context("a.cpp", 1, "f", "default");
    test::LogCapture capture;
    for (QtMsgType type : {QtDebugMsg, QtWarningMsg, QtCriticalMsg, QtInfoMsg})
        qMessageOutputHandler(type, context, QString());
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(MessageHandlerTest, FatalIsLoggedThenAborts)
{
    test::TemporaryDir dir;
    const auto logFile = dir / "fatal.log";
    // The abort must end only the child. The child's log goes to a file because the parent cannot
    // see messages captured in another process's memory.
    const auto outcome = test::runInChildProcess([&logFile] {
        logger::writeToFile(logFile.string());
        qInstallMessageHandler(qMessageOutputHandler);
        qFatal("the end");
        // Reached only if qFatal returns; the child would then exit normally and the check on
        // exited would fail.
        return 0;
    });
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.signal, SIGABRT);
    // Finding the line here also shows that it reached the file before the abort.
    const std::string log = test::readFile(logFile);
    EXPECT_NE(log.find("[critical]"), std::string::npos) << log;
    EXPECT_NE(log.find("):the end\r\n"), std::string::npos) << log;
}

// GoogleTest builds a new fixture for each test, so the settings member exists before the body
// creates its first store.
class PreferenceStoreTest : public ::testing::Test
{
protected:
    test::IsolatedSettings settings;
};

TEST_F(PreferenceStoreTest, KeyNeverSetGivesCurrentFolder)
{
    PreferenceStore store;
    EXPECT_EQ(store.getPathFromSettings("lastExport"), QDir::currentPath());
}

TEST_F(PreferenceStoreTest, StoresTheContainingFolder)
{
    // The last path element is dropped whether or not it looks like a file name: "/data/run1" is
    // stored as "/data".
    const struct
    {
        const char* given;
        const char* stored;
    } cases[] = {{"/data/run1/a.vol", "/data/run1"}, {"/data/run1", "/data"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        {
            // This store is destroyed at the end of the block, so the reads after it cannot be
            // served from its memory.
            PreferenceStore store;
            store.setPathToSettings("lastOpen", c.given);
            EXPECT_EQ(store.getPathFromSettings("lastOpen"), c.stored);
        }
        // Another store reads the same user settings, under the group "Paths".
        PreferenceStore other;
        EXPECT_EQ(other.getPathFromSettings("lastOpen"), c.stored);
        EXPECT_EQ(QSettings().value("Paths/lastOpen").toString(), c.stored);
    }
}

TEST(PlaneData, ZeroFilledSharedUntilWritten)
{
    // Height comes first, then width: 3 rows of 5 give the 15 elements checked below.
    PlaneData<unsigned char> plane(3, 5);
    EXPECT_EQ(plane.height(), 3);
    EXPECT_EQ(plane.width(), 5);
    ASSERT_EQ(plane.elementCount(), 15u);
    for (std::size_t i = 0; i < 15; ++i)
        EXPECT_EQ(plane.constData()[i], 0);

    // Sharing is tested by comparing constData() pointers, since a call to data() on a shared
    // plane would detach it.
    PlaneData<unsigned char> copy(plane);
    EXPECT_EQ(copy.constData(), plane.constData()) << "copies share the buffer";
    PlaneData<unsigned char> assigned;
    assigned = plane;
    EXPECT_EQ(assigned.constData(), plane.constData());

    // Three planes share one buffer at this point. The write moves copy to a buffer of its own,
    // and element 4 stays 0 in the other two.
    copy.data()[4] = 9; // detaches first
    EXPECT_NE(copy.constData(), plane.constData());
    EXPECT_EQ(plane.constData()[4], 0);
    EXPECT_EQ(assigned.constData()[4], 0);
    EXPECT_EQ(copy.constData()[4], 9);

    const PlaneData<unsigned char> empty;
    EXPECT_EQ(empty.height(), 0);
    EXPECT_EQ(empty.width(), 0);
    EXPECT_EQ(empty.elementCount(), 0u);

    // Index 3 is the last element of a 2 by 2 plane.
    PlaneData<float> floats(2, 2);
    floats.data()[3] = 1.5f;
    EXPECT_EQ(floats.constData()[3], 1.5f);
}

} // namespace
} // namespace zv
