#pragma once

// The object "previews" of the page: the preview stream (no acknowledgements) and its requests.
// Main thread: the slots, the completion of requests, the signals and the encoding. The request
// queue's thread: the images read from the segmentation file.

#include "webpanel/streams/AbstractWebsocketServer.h"
#include "webpanel/streams/PreviewServer.h"

#include <foundation/AsyncFutureQueue.h>
#include <framestore/annotations/Annotations.h>

#include <QFuture>
#include <QFutureWatcher>
#include <QImage>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <map>
#include <mutex>
#include <utility>

namespace zv::webpanel::streams {

class PreviewServer::Pimpl : public AbstractWebsocketServer
{
    Q_OBJECT

public:
    using Preview = std::pair<QImage, zv::annotations::Annotations>;

    /// The stream accepts page sockets that present the channel's token.
    Pimpl(const WebChannelHelper& channel, zv::storage::OpenedFilesCoordinator& coordinator,
          zv::storage::RecordStore& recordStore);
    ~Pimpl() override;

    /// The image's PNG followed by the 38 characters of its request identifier; nothing for an
    /// image that does not encode.
    QByteArray encodeImage(const QImage& image) override;

signals:
    /// The request ends without an image: it failed, was cancelled, or there was none.
    void noImageForRequest(QString uuid);
    void imageMetaData(QString uuid, QJsonObject metadata);

public slots:
    /// The refractive-index preview of a frame of the open multi-location acquisition; an empty
    /// text when none is open.
    QString requestRiImage(int cycle, QJsonObject locationJson, int gridscanIndex, int sizeX);
    /// An image of the open segmentation file: type "RI", "Mask", "BIO_POP_MASK" or a
    /// fluorescence channel's display name. An empty text when no segmentation is open.
    QString requestImageFromSeg(int resultID, int cycle, QJsonObject locationJson, int sizeX, QString type,
                                int populationId = 0);
    /// The fluorescence preview of a frame of the open multi-location acquisition.
    QString requestFluoImage(int cycle, QJsonObject locationJson, int gridscanIndex, QString fluoChannel, int sizeX);
    /// Unknown identifiers are ignored.
    void cancelRequest(QString uuid);

private:
    struct Pending
    {
        QFuture<Preview> future;
        QFutureWatcher<Preview>* watcher;
    };

    QString track(const QFuture<Preview>& future, int sizeX);
    void complete(const QString& uuid, int sizeX);
    Preview segmentationImage(int resultID, int populationId, const zv::Location& location, int cycle,
                              const QString& type) const;

    zv::AsyncFutureQueue m_requestQueue;
    zv::storage::OpenedFilesCoordinator& m_coordinator;
    zv::storage::RecordStore& m_recordStore;
    std::map<QString, Pending> m_pending;
    std::map<qint64, QUuid> m_identifierByImage;
    std::mutex m_identifierMutex;
};

} // namespace zv::webpanel::streams
