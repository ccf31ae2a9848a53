// The update dialog: its buttons, what each answer returns and stores, release notes that load
// nothing, and the analysis application's dialog bridge on top of it, on its own and behind the
// local API's new-version route on 127.0.0.1.

#include "SarnikuiTestSupport.h"

#include <sarnikui/KelvoUiImpl.h>
#include <sarnikui/widgets/QUpdateDialog.h>

#include <networking/KelvoServer.h>
#include <networking/LocalApi.h>
#include <networking/RestClient.h>
#include <networking/testing/Fakes.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/ModalDriver.h>
#include <testsupport/RecordingDelayProvider.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/Screenshot.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/KelvoUpdaterInstaller.h>
#include <zvtools/testing/FakeZipExtractor.h>
#include <zvtools/testing/TestZvPaths.h>

#include <QDialogButtonBox>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

namespace zv {
namespace {

zv::test::ModalAnswer press(const QString& button, std::function<void(QWidget*)> inspect = {})
{
    zv::test::ModalAnswer answer;
    answer.button = button;
    answer.inspect = std::move(inspect);
    return answer;
}

QString skipped()
{
    return QSettings(QCoreApplication::organizationName(), "common").value("sarnikui/versionToSkip").toString();
}

class UpdateTest : public ::testing::Test
{
protected:
    UpdateTest()
    {
        QCoreApplication::setOrganizationName("ZVTests");
        QCoreApplication::setApplicationName("sarnikui_tests");
        sarnikui::test::useApplicationLook();
    }
    zv::test::IsolatedSettings settings;
};

TEST_F(UpdateTest, TheButtonsAreInRoleOrderWithTheirTexts)
{
    QUpdateDialog dialog("2.1", "notes");
    EXPECT_EQ(dialog.windowTitle(), "Kelvo and Sarnik update available");
    EXPECT_EQ(dialog.findChild<QLabel*>("label_question")->text(), "Do you want to install the new version?");
    QStringList texts;
    for (QAbstractButton* button : dialog.findChild<QDialogButtonBox*>("buttonBox")->buttons())
        texts << button->text();
    EXPECT_EQ(texts, QStringList({"Skip this version", "Download and Install", "Remind me later"}));
}

TEST_F(UpdateTest, EachAnswerGivesItsResultAndOnlySkipStores)
{
    const struct
    {
        const char* button;
        int result;
        const char* stored;
    } cases[] = {{"Download and Install", QDialog::Accepted, ""},
                 {"Remind me later", QDialog::Rejected, ""},
                 {"", QDialog::Rejected, ""}, // closed
                 {"Skip this version", QDialog::Rejected, "2.1-β ünï"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        QSettings(QCoreApplication::organizationName(), "common").remove("sarnikui/versionToSkip");
        QUpdateDialog dialog(QString::fromUtf8("2.1-β ünï"), "notes");
        zv::test::ModalDriver driver;
        driver.answerNext(press(c.button));
        if (QString(c.button) == "Skip this version")
            driver.answerNext(press("OK"));
        EXPECT_EQ(dialog.exec(), c.result);
        ASSERT_TRUE(driver.waitUntilDone());
        EXPECT_EQ(skipped(), QString::fromUtf8(c.stored));
        if (driver.records().size() == 2) {
            EXPECT_EQ(driver.records()[1].windowTitle, "Skipping version");
            EXPECT_EQ(driver.records()[1].text, "The release notes window will not be shown until a more recent "
                                                "version of the software is released.");
        }
    }
}

TEST_F(UpdateTest, ASecondSkipOverwritesTheFirst)
{
    for (const char* version : {"3.0", "3.1"}) {
        QUpdateDialog dialog(version, "");
        zv::test::ModalDriver driver;
        driver.answerNext(press("Skip this version"));
        driver.answerNext(press("OK"));
        dialog.exec();
        ASSERT_TRUE(driver.waitUntilDone());
        EXPECT_EQ(skipped(), version);
    }
}

TEST_F(UpdateTest, NotesAreRenderedWithoutLoadingAnything)
{
    QUpdateDialog html("2.1", "<h1>Fixes</h1><p>See <a href=\"https://example.com/n\">notes</a>"
                              "<img src=\"http://127.0.0.1:9/x.png\"><img src=\"file:///etc/passwd\"></p>");
    auto* browser = html.findChild<QTextBrowser*>("releaseNotesDisplay");
    EXPECT_FALSE(browser->openLinks());
    EXPECT_EQ(browser->toPlainText().left(5), "Fixes");
    for (const char* url : {"http://127.0.0.1:9/x.png", "file:///etc/passwd", "https://example.com/n"})
        EXPECT_FALSE(browser->loadResource(QTextDocument::ImageResource, QUrl(url)).isValid()) << url;
    EXPECT_TRUE(browser->loadResource(QTextDocument::ImageResource, QUrl("qrc:/logo.png")).isValid());
    // A click on the link changes nothing in the browser.
    emit browser->anchorClicked(QUrl("file:///etc/passwd"));
    EXPECT_TRUE(browser->source().isEmpty());

    QUpdateDialog plain("2.1", "a < b & c");
    EXPECT_EQ(plain.findChild<QTextBrowser*>("releaseNotesDisplay")->toPlainText(), "a < b & c");
}

TEST_F(UpdateTest, TheBridgeReturnsTrueOnlyForDownloadAndInstall)
{
    KelvoUiImpl ui;
    const struct
    {
        const char* button;
        bool expected;
    } cases[] = {{"Download and Install", true}, {"Remind me later", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        zv::test::ModalDriver driver;
        QString notes;
        driver.answerNext(press(c.button, [&notes](QWidget* dialog) {
            notes = dialog->findChild<QTextBrowser*>("releaseNotesDisplay")->toPlainText();
        }));
        EXPECT_EQ(ui.showUpdateDialog("2.1-β", "Nouveautés: 日本語"), c.expected);
        ASSERT_TRUE(driver.waitUntilDone());
        EXPECT_EQ(notes, QString::fromUtf8("Nouveautés: 日本語"));
    }
    zv::test::ModalDriver driver;
    driver.answerNext(press("Skip this version"));
    driver.answerNext(press("OK"));
    EXPECT_FALSE(ui.showUpdateDialog("2.1-β", ""));
    ASSERT_TRUE(driver.waitUntilDone());
    EXPECT_EQ(skipped(), QString::fromUtf8("2.1-β"));
}

TEST_F(UpdateTest, TheBridgesNotificationShowsOutsideTextAsPlainText)
{
    KelvoUiImpl ui;
    const std::pair<std::string, std::string> cases[] = {{"Été <b>", "<img src=x> ünï"}, {"", ""}};
    for (const auto& [title, message] : cases) {
        zv::test::ModalDriver driver;
        Qt::TextFormat format = Qt::AutoText;
        driver.answerNext(
            press("OK", [&format](QWidget* box) { format = qobject_cast<QMessageBox*>(box)->textFormat(); }));
        ui.showUserNotification(title, message);
        ASSERT_TRUE(driver.waitUntilDone());
        const auto& record = driver.records().at(0);
        EXPECT_EQ(record.windowTitle, QString::fromStdString(title));
        EXPECT_EQ(record.text, QString::fromStdString(message));
        EXPECT_EQ(record.icon, QMessageBox::Information);
        EXPECT_EQ(record.buttons, QStringList({"OK"}));
        EXPECT_EQ(format, Qt::PlainText);
    }
}

TEST_F(UpdateTest, Picture)
{
    QUpdateDialog dialog("2.1", "<h2>Kelvo 2.1</h2><ul><li>Faster reconstruction</li><li>New export formats</li></ul>");
    dialog.resize(600, 400);
    ASSERT_TRUE(sarnikui::test::showAndExpose(dialog));
    EXPECT_TRUE(zv::test::matchesScreenshot(dialog.grab().toImage(), sarnikui::test::screen("update-dialog.png")));
}

/// The analysis application's local API on this (the GUI) thread with the bridge as its user
/// interface; the updater's calls come from other threads, as they come from another process.
class UpdateRouteTest : public UpdateTest
{
protected:
    UpdateRouteTest()
    {
        port = server.start();
        token = std::make_unique<zv::test::ScopedEnv>(networking::local_api::TOKEN_VARIABLE, server.localApiToken());
    }

    /// The route's answer, with this thread's events running meanwhile.
    std::optional<QJsonObject> call(const std::string& path, const std::optional<QJsonObject>& body = std::nullopt)
    {
        const auto port16 = static_cast<std::uint16_t>(port);
        auto answer = std::async(std::launch::async, [port16, path, body] {
            const networking::RestClient client(port16);
            const networking::RestClient::Milliseconds timeout(20000);
            return body ? client.post(path, *body, timeout) : client.get(path, timeout);
        });
        EXPECT_TRUE(sarnikui::test::waitFor(
            [&answer] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return answer.get();
    }

    /// The decision once it is no longer pending.
    QString decision()
    {
        for (;;) {
            const QString status =
                call(networking::local_api::ACCEPT_UPDATE).value_or(QJsonObject()).value("status").toString();
            if (status != "pending")
                return status;
        }
    }

    KelvoUiImpl ui;
    zv::test::TemporaryDir dir;
    zv::test::TestZvPaths paths{Path(dir / "user"), Path(dir / "public"), Path(dir / "bin")};
    zv::test::FakeZipExtractor extractor{IFileSystem::os()};
    zv::test::RecordingDelayProvider delays;
    KelvoUpdaterInstaller installer{paths, IFileSystem::os(), extractor, delays};
    zv::test::FakeDatabase database;
    zv::test::FakeInformer informer;
    networking::KelvoServer server{ui, database, informer, installer};
    int port = 0;
    std::unique_ptr<zv::test::ScopedEnv> token;
};

TEST_F(UpdateRouteTest, TheNewVersionRouteAsksThroughTheDialogAndKeepsItsAnswer)
{
    ASSERT_GT(port, 0);
    const QString version = QString::fromUtf8("2.1-β");
    const QString notes = QString::fromUtf8("Nouveautés: 日本語");
    const struct
    {
        const char* button;
        const char* status;
        const char* stored;
    } cases[] = {{"Download and Install", "accepted", ""},
                 {"Remind me later", "rejected", ""},
                 {"", "rejected", ""}, // closed
                 {"Skip this version", "rejected", "2.1-β"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        QSettings(QCoreApplication::organizationName(), "common").remove("sarnikui/versionToSkip");
        zv::test::ModalDriver driver;
        QString shown;
        driver.answerNext(press(c.button, [&shown](QWidget* dialog) {
            shown = dialog->findChild<QTextBrowser*>("releaseNotesDisplay")->toPlainText();
        }));
        if (QString(c.button) == "Skip this version")
            driver.answerNext(press("OK"));
        const auto answer =
            call(networking::local_api::NEW_VERSION, QJsonObject{{"newVersion", version}, {"releaseNotes", notes}});
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->contains("error"));
        ASSERT_TRUE(driver.waitUntilDone());
        EXPECT_EQ(decision(), c.status);
        EXPECT_TRUE(shown.contains(QString::fromUtf8("New version available: 2.1-β"))) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(notes)) << shown.toStdString();
        EXPECT_EQ(skipped(), QString::fromUtf8(c.stored));
    }
}

} // namespace
} // namespace zv
