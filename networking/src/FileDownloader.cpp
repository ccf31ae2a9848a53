/*
 * Fetches one URL into memory, starting in the constructor, and writes the result to disk only
 * when asked. The manager's finished signal leads to fileDownloaded, which stores the error, the
 * HTTP status and the body in the shared Pimpl and then emits downloaded. succeeded, data and
 * saveFileAt read that state. downloaded also follows a failure or an abort, so a receiver asks
 * succeeded before it uses the data.
 */
#include "networking/FileDownloader.h"

#include "networking/LogAndThrow.h"

#include <foundation/FileUtils.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace zv {

class FileDownloader::Pimpl
{
public:
    explicit Pimpl(const QUrl& url) : m_url(url) {}

    QNetworkAccessManager m_manager;
    QByteArray m_data;
    QNetworkReply* m_reply = nullptr;
    QUrl m_url;
    bool m_finished = false;
    bool m_aborted = false;
    QNetworkReply::NetworkError m_error = QNetworkReply::NoError;
    QString m_errorText;
    int m_httpStatus = 0;
};

FileDownloader::FileDownloader(const QUrl& url, QObject* parent)
    : QObject(parent), m_pimpl(std::make_unique<Pimpl>(url))
{
    connect(&m_pimpl->m_manager, &QNetworkAccessManager::finished, this, &FileDownloader::fileDownloaded);
    m_pimpl->m_reply = m_pimpl->m_manager.get(QNetworkRequest(url));
    connect(m_pimpl->m_reply, &QNetworkReply::downloadProgress, this, &FileDownloader::downloadProgress);
}

FileDownloader::~FileDownloader()
{
    // A reply torn down with the manager must not reach a half-destroyed downloader.
    disconnect(&m_pimpl->m_manager, nullptr, this, nullptr);
}

const QByteArray& FileDownloader::data() const
{
    return m_pimpl->m_data;
}

bool FileDownloader::succeeded() const
{
    const int status = m_pimpl->m_httpStatus;
    // Status 0 means the reply carried no HTTP status, as with a file: URL. An answer such as 304
    // is no network error, yet it lies outside 200 to 299 and counts as failed.
    return m_pimpl->m_finished && !m_pimpl->m_aborted && m_pimpl->m_error == QNetworkReply::NoError
           && (status == 0 || (status >= 200 && status < 300));
}

void FileDownloader::saveFileAt(const QString& path)
{
    const std::string url = m_pimpl->m_url.toDisplayString().toStdString();
    // An error page or a partial body must not pass for the file.
    if (!m_pimpl->m_finished)
        networking::logAndThrow<RuntimeError>(ZV_HERE, "Download of " + url + " has not finished");
    if (!succeeded()) {
        // The abort is tested first because it leaves a network error behind too, which would hide
        // the real reason.
        const std::string reason = m_pimpl->m_aborted ? std::string("aborted")
                                   : m_pimpl->m_error != QNetworkReply::NoError
                                       ? m_pimpl->m_errorText.toStdString()
                                       : "HTTP status " + std::to_string(m_pimpl->m_httpStatus);
        networking::logAndThrow<RuntimeError>(ZV_HERE, "Download of " + url + " failed: " + reason);
    }
    QFile file;
    openFile(file, path, QIODevice::WriteOnly);
    // write may only fill QFile's buffer, so a full disk can show up as late as the flush.
    if (file.write(m_pimpl->m_data) != m_pimpl->m_data.size() || !file.flush())
        networking::logAndThrow<RuntimeError>(ZV_HERE, "Could not write file: " + path.toStdString());
}

void FileDownloader::abort()
{
    // Once finished, the reply is already on its way to deletion and the data is the result.
    if (m_pimpl->m_finished || m_pimpl->m_aborted)
        return;
    // Set before reply->abort(), which emits finished at once: fileDownloaded then runs inside
    // that call and must already see the flag.
    m_pimpl->m_aborted = true;
    QNetworkReply* reply = m_pimpl->m_reply;
    reply->abort();
    reply->deleteLater();
    m_pimpl->m_data.clear();
}

void FileDownloader::fileDownloaded(QNetworkReply* pReply)
{
    if (pReply != m_pimpl->m_reply)
        return;
    m_pimpl->m_finished = true;
    m_pimpl->m_error = pReply->error();
    m_pimpl->m_errorText = pReply->errorString();
    m_pimpl->m_httpStatus = pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_pimpl->m_aborted)
        m_pimpl->m_data.clear();
    else
        m_pimpl->m_data = pReply->readAll();
    pReply->deleteLater();
    // Emitted last, so that receivers find the outcome and the data complete.
    emit downloaded();
}

} // namespace zv
