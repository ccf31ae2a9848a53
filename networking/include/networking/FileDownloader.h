#pragma once

// Downloads the whole content of one URL over HTTP into memory, starting as soon as it is built,
// with progress and completion as signals; the bytes of a successful download can be saved.
//
// Thread: the downloader belongs to the thread that built it, which must run an event loop.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

Q_MOC_INCLUDE(<QNetworkReply>)

class QNetworkReply;

namespace zv {

class FileDownloader : public QObject
{
    Q_OBJECT

public:
    explicit FileDownloader(const QUrl& url, QObject* parent = nullptr);
    ~FileDownloader() override;
    FileDownloader(const FileDownloader&) = delete;
    FileDownloader& operator=(const FileDownloader&) = delete;

    /// The body of the finished reply (of an error answer too); empty after abort.
    const QByteArray& data() const;
    /// True once the transfer has finished without a network error and, over HTTP, with a 2xx status.
    bool succeeded() const;
    /// Writes the downloaded bytes to path, replacing its content. Throws zv::RuntimeError when the
    /// download has not succeeded (nothing is opened then), "Could not open file: <path>" when the
    /// file cannot be opened, and "Could not write file: <path>" when not every byte was written.
    void saveFileAt(const QString& path);

signals:
    /// The transfer has ended (finished, failed or aborted).
    void downloaded();
    void downloadProgress(qlonglong bytesReceived, qlonglong bytesTotal);

public slots:
    /// Stops a running transfer and empties the data; after the end it does nothing.
    void abort();

private slots:
    void fileDownloaded(QNetworkReply* pReply);

private:
    class Pimpl;
    std::unique_ptr<Pimpl> m_pimpl;
};

} // namespace zv
