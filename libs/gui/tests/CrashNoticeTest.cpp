// The crash notice: in a process without an application object (a child program whose own thread
// answers it) and in one that has an application already (this test program).

#include <gui/CrashNotice.h>

#include <testsupport/ChildProcess.h>
#include <testsupport/ModalDriver.h>
#include <testsupport/Screenshot.h>
#include <testsupport/TemporaryDir.h>

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace {

const QString INFORMATIVE = QStringLiteral("An unexpected error occured within ZVK1.\n"
                                           "Please report this error to Quorbel's support. ");

const Qt::WindowFlags REQUESTED_FLAGS =
    Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint;

std::filesystem::path expectedPicture()
{
    return std::filesystem::path(ZV_SCREENS_DIR) / "crash-notice.png";
}

TEST(CrashNotice, WithoutApplicationShowsTheNoticeAndReturnsAfterOk)
{
    zv::test::TemporaryDir dir;
    const std::filesystem::path picture = dir.path() / "notice.png";
    const zv::test::ChildOutcome outcome = zv::test::runProgram({ZV_GUI_CRASH_NOTICE_HELPER, picture.string()});
    ASSERT_TRUE(outcome.exited) << outcome.output;
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    // The flags as requested: a top-level window (no dialog type) that stays on top, without frame
    // and without window manager.
    const auto flags = static_cast<unsigned>((Qt::Window | REQUESTED_FLAGS).toInt());
    for (const std::string& line : {
             std::string("class: QMessageBox"),
             std::string("text: Internal error!"),
             std::string("informative: An unexpected error occured within ZVK1.\\nPlease report this error to "
                         "Quorbel's support. \n"),
             std::string("icon: ") + std::to_string(QMessageBox::Critical),
             std::string("buttons: OK\n"),
             std::string("flags: ") + QString::number(flags, 16).toStdString() + "\n",
             std::string("modality: ") + std::to_string(Qt::ApplicationModal),
             std::string("answered: yes"),
             std::string("returned: application gone"),
         })
        EXPECT_NE(outcome.output.find(line), std::string::npos) << line << "\nin:\n" << outcome.output;
    const QImage shown(QString::fromStdString(picture.string()));
    EXPECT_TRUE(zv::test::matchesScreenshot(shown, expectedPicture()));
}

TEST(CrashNotice, WithApplicationReusesIt)
{
    QCoreApplication* before = QCoreApplication::instance();
    zv::test::ModalDriver driver;
    QImage shown;
    zv::test::ModalAnswer answer;
    answer.button = QStringLiteral("OK");
    answer.inspect = [&shown](QWidget* notice) { shown = notice->grab().toImage(); };
    driver.answerNext(std::move(answer));
    char name[] = "gui_tests";
    char* argv[] = {name, nullptr};
    zv::gui::notifyCrashToUser(1, argv);
    EXPECT_EQ(QCoreApplication::instance(), before);
    EXPECT_FALSE(driver.pending());
    ASSERT_EQ(driver.records().size(), 1u);
    const zv::test::ModalRecord& record = driver.records().front();
    EXPECT_TRUE(record.answered) << record.problem.toStdString();
    EXPECT_EQ(record.className, "QMessageBox");
    EXPECT_EQ(record.text, "Internal error!");
    EXPECT_EQ(record.informativeText, INFORMATIVE);
    EXPECT_EQ(record.icon, QMessageBox::Critical);
    EXPECT_EQ(record.buttons, QStringList{"OK"});
    EXPECT_EQ(record.windowFlags & ~Qt::WindowType_Mask, REQUESTED_FLAGS);
    EXPECT_EQ(record.windowFlags & Qt::WindowType_Mask, Qt::Window);
    EXPECT_EQ(record.modality, Qt::ApplicationModal);
    EXPECT_TRUE(zv::test::matchesScreenshot(shown, expectedPicture()));
}

} // namespace
