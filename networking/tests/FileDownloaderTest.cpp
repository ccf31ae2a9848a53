// The file downloader against the REST server of this library on 127.0.0.1: the body, its
// progress, failures kept apart from success, abort, and saving.

#include <networking/FileDownloader.h>
#include <networking/RestServer.h>
#include <networking/TcpSarnikServer.h>

#include <testsupport/Expect.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zv {
namespace {

// Upper bound of a wait for the end of a download; a finished one returns at once.
constexpr int WAIT_MS = 20000;

// Gives each test its own server with one route, /file, and its own folder for saved files. Other
// paths get a 404 from the server.
class FileDownloaderTest : public ::testing::Test
{
protected:
    FileDownloaderTest()
    {
        // The route must be added before the start, because the server takes a copy of its table
        // then.
        server.addGet("/file", [this](const QJsonObject&) { return body; });
        port = server.start();
        // start returns 0 when it cannot listen. EXPECT is used since ASSERT returns from the
        // function, which a constructor does not allow.
        EXPECT_NE(port, 0);
    }

    QUrl url(const QString& path) const { return QUrl(QString("http://127.0.0.1:%1%2").arg(port).arg(path)); }

    // The count comes first: wait looks only for a new signal, so it would run into its timeout if
    // the download had already ended.
    static bool waitForEnd(QSignalSpy& downloaded) { return downloaded.count() > 0 || downloaded.wait(WAIT_MS); }

    QString savedPath(const std::string& name) const { return QString::fromStdString((folder / name).string()); }

    // Big enough to come in several pieces.
    QJsonObject body{{"blob", QString(3 * 1024 * 1024, QChar('x'))}};
    // Declared after body, so it is destroyed first: its handler reads body.
    networking::RestServer server;
    int port = 0;
    test::TemporaryDir folder;
};

TEST_F(FileDownloaderTest, DownloadsTheBodyWithItsProgressAndSavesIt)
{
    FileDownloader downloader(url("/file"));
    QSignalSpy downloaded(&downloader, &FileDownloader::downloaded);
    std::vector<std::pair<qlonglong, qlonglong>> progress;
    QObject::connect(&downloader, &FileDownloader::downloadProgress,
                     [&](qlonglong received, qlonglong total) { progress.emplace_back(received, total); });
    // Events are served here, with the spy and the progress handler already in place.
    ASSERT_TRUE(waitForEnd(downloaded));

    EXPECT_TRUE(downloader.succeeded());
    EXPECT_EQ(QJsonDocument::fromJson(downloader.data()).object(), body);
    const qlonglong size = downloader.data().size();

    // The pairs are the reply's: growing counts against the announced total, ending at the whole body.
    ASSERT_FALSE(progress.empty());
    for (std::size_t i = 0; i < progress.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(progress[i].second, size);
        EXPECT_LE(progress[i].first, size);
        if (i > 0) {
            // Equal neighbours are allowed, as a report may repeat the last count.
            EXPECT_GE(progress[i].first, progress[i - 1].first);
        }
    }
    EXPECT_EQ(progress.back(), std::make_pair(size, size));

    // Saving replaces what the file held.
    const QString path = savedPath("saved.json");
    // The old content is 4 MiB and the download about 3 MiB, so a save that did not truncate the
    // file would leave a tail of old bytes and fail the comparison.
    folder.writeFile("saved.json", std::string(4 * 1024 * 1024, 'o'));
    downloader.saveFileAt(path);
    EXPECT_EQ(test::readFile(path.toStdString()), downloader.data().toStdString());

    // Abort after the end keeps the result.
    downloader.abort();
    EXPECT_EQ(downloader.data().size(), size);
    EXPECT_TRUE(downloader.succeeded());
    EXPECT_EQ(downloaded.count(), 1);
}

TEST_F(FileDownloaderTest, FailedTransfersEndAsDownloadedButAreNotSaved)
{
    // The helper closes its listener before it returns the port, so the connection finds nobody
    // there.
    const QUrl refused(QString("http://127.0.0.1:%1/file").arg(TcpSarnikServer::findAvailableTcpPort()));
    // One failure is an HTTP answer, the other has no answer at all; both must end the same way.
    const std::vector<std::pair<std::string, QUrl>> cases{{"not found", url("/missing")}, {"refused", refused}};
    for (const auto& [name, source] : cases) {
        SCOPED_TRACE(name);
        FileDownloader downloader(source);
        QSignalSpy downloaded(&downloader, &FileDownloader::downloaded);
        ASSERT_TRUE(waitForEnd(downloaded));
        // The end signal comes for failures as well, so succeeded is what tells them apart.
        EXPECT_EQ(downloaded.count(), 1);
        EXPECT_FALSE(downloader.succeeded());

        const QString path = savedPath(name);
        const std::string message = test::messageOf<RuntimeError>([&] { downloader.saveFileAt(path); });
        // rfind from position 0 finds only a match at the very start, so this checks the prefix
        // and leaves the reason after it open.
        EXPECT_EQ(message.rfind("Download of " + source.toDisplayString().toStdString() + " failed: ", 0), 0)
            << message;
        EXPECT_FALSE(QFile::exists(path));
    }
}

TEST_F(FileDownloaderTest, AbortLeavesTheDataEmptyAndStillEnds)
{
    FileDownloader downloader(url("/file"));
    QSignalSpy downloaded(&downloader, &FileDownloader::downloaded);
    // No events have been served since the construction, so this hits a transfer that is still
    // under way.
    downloader.abort();
    EXPECT_TRUE(downloader.data().isEmpty());
    ASSERT_TRUE(waitForEnd(downloaded));
    EXPECT_TRUE(downloader.data().isEmpty());
    EXPECT_FALSE(downloader.succeeded());
    // Aborting again must change nothing: the end is still signalled just once, and the reason
    // stays "aborted".
    downloader.abort();
    EXPECT_EQ(downloaded.count(), 1);
    test::expectLoggedThrow<RuntimeError>([&] { downloader.saveFileAt(savedPath("aborted")); },
                                          "Download of " + url("/file").toDisplayString().toStdString()
                                              + " failed: aborted");
}

TEST_F(FileDownloaderTest, SavingBeforeTheEndIsRefused)
{
    // The test goes from construction to saving without serving events, so the download cannot
    // have finished.
    FileDownloader downloader(url("/file"));
    const QString path = savedPath("early");
    test::expectLoggedThrow<RuntimeError>([&] { downloader.saveFileAt(path); },
                                          "Download of " + url("/file").toDisplayString().toStdString()
                                              + " has not finished");
    // The refusal must come before the file is opened, or an empty file would be left behind.
    EXPECT_FALSE(QFile::exists(path));
    QSignalSpy downloaded(&downloader, &FileDownloader::downloaded);
    // The refused save leaves the transfer alone, and it still runs to its end.
    ASSERT_TRUE(waitForEnd(downloaded));
}

TEST_F(FileDownloaderTest, AnUnwritablePathCannotBeOpened)
{
    FileDownloader downloader(url("/file"));
    QSignalSpy downloaded(&downloader, &FileDownloader::downloaded);
    ASSERT_TRUE(waitForEnd(downloaded));
    // The parent folder does not exist, so opening the file fails although the download has ended.
    const QString path = savedPath("no-such-folder/file.json");
    EXPECT_EQ(test::messageOf([&] { downloader.saveFileAt(path); }), "Could not open file: " + path.toStdString());
}

} // namespace
} // namespace zv
