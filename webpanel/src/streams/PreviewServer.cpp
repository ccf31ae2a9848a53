#include "webpanel/streams/PreviewServer.h"

#include "streams/ImageScaling.h"
#include "streams/PreviewServerPimpl.h"
#include "webpanel/LogAndThrow.h"
#include "webpanel/QJsonSerializer.h"
#include "webpanel/SlotGuard.h"
#include "webpanel/WebChannelHelper.h"

#include <data_ops/ImageManip.h>
#include <data_ops/MaskProvider.h>
#include <record_store/RecordStore.h>
#include <record_store/SegmentationStorage.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/xvol_files/AsyncXvolArchive.h>

#include <definitions/CycleId.h>
#include <definitions/FrameIdentifier.h>
#include <definitions/fluo/FluoChannel.h>
#include <definitions/stage/Location.h>
#include <logging/Guard.h>
#include <properties/GroupProperty.h>
#include <properties/ValidationError.h>
#include <zvtools/Exception.h>

namespace zv::webpanel::streams {

namespace {

zv::Location locationFromJson(const QJsonObject& json)
{
    const auto group = std::dynamic_pointer_cast<zv::GroupProperty>(propertyFromQJson(json));
    if (!group)
        throw zv::ValidationError("The location is not a property group");
    return zv::Location(*group);
}

bool xvolOpen(const zv::storage::OpenedFilesCoordinator& coordinator)
{
    const auto mode = coordinator.mode();
    return mode == zv::storage::OpenedFilesCoordinator::Mode::XVOL_WRITING
           || mode == zv::storage::OpenedFilesCoordinator::Mode::XVOL_READING;
}

} // namespace

PreviewServer::PreviewServer(WebChannelHelper& channel, zv::storage::OpenedFilesCoordinator& coordinator,
                             zv::storage::RecordStore& recordStore)
    : m_pimpl(std::make_unique<Pimpl>(channel, coordinator, recordStore))
{
    channel.registerObject(QStringLiteral("previews"), m_pimpl.get());
}

PreviewServer::~PreviewServer() = default;

PreviewServer::Pimpl::Pimpl(const WebChannelHelper& channel, zv::storage::OpenedFilesCoordinator& coordinator,
                            zv::storage::RecordStore& recordStore)
    : AbstractWebsocketServer(false, channel.accessToken()), m_coordinator(coordinator), m_recordStore(recordStore)
{
    m_requestQueue.start(QThread::InheritPriority);
}

PreviewServer::Pimpl::~Pimpl()
{
    m_requestQueue.stopAndWait();
    for (auto& [uuid, pending] : m_pending)
        delete pending.watcher;
    // The base stops the stream.
}

QString PreviewServer::Pimpl::requestRiImage(int cycle, QJsonObject locationJson, int gridscanIndex, int sizeX)
{
    return guardSlot(ZV_HERE, "requestRiImage", [&]() -> QString {
        if (!xvolOpen(m_coordinator))
            return QString();
        const zv::Location location = locationFromJson(locationJson);
        const zv::FrameIdentifier frame(zv::CycleId(cycle), location, gridscanIndex);
        return track(m_coordinator.mainXvolFile().riPreview(frame), sizeX);
    });
}

QString PreviewServer::Pimpl::requestFluoImage(int cycle, QJsonObject locationJson, int gridscanIndex,
                                               QString fluoChannel, int sizeX)
{
    return guardSlot(ZV_HERE, "requestFluoImage", [&]() -> QString {
        if (!xvolOpen(m_coordinator))
            return QString();
        const zv::Location location = locationFromJson(locationJson);
        const zv::FluoChannel channel = zv::fluoChannelFromString(fluoChannel.toStdString());
        const zv::FrameIdentifier frame(zv::CycleId(cycle), location, gridscanIndex);
        return track(m_coordinator.mainXvolFile().fluoPreview(frame, channel), sizeX);
    });
}

QString PreviewServer::Pimpl::requestImageFromSeg(int resultID, int cycle, QJsonObject locationJson, int sizeX,
                                                  QString type, int populationId)
{
    return guardSlot(ZV_HERE, "requestImageFromSeg", [&]() -> QString {
        if (!m_recordStore.hasSegmentationOpen()) {
            webpanelLog()->warn("{}:{} No segmentation open while requesting images from seg.", ZV_HERE);
            return QString();
        }
        const zv::Location location = locationFromJson(locationJson);
        const std::function<Preview()> task = [this, resultID, populationId, location, cycle, type] {
            return segmentationImage(resultID, populationId, location, cycle, type);
        };
        return track(m_requestQueue.enqueue<Preview>(task, zv::AsyncFutureQueue::Priority::Normal), sizeX);
    });
}

PreviewServer::Pimpl::Preview PreviewServer::Pimpl::segmentationImage(int resultID, int populationId,
                                                                      const zv::Location& location, int cycle,
                                                                      const QString& type) const
{
    namespace manip = zv::data_ops::image_manip;
    const auto transaction = m_recordStore.getCurrentSegmentation().readTransaction();
    const zv::CycleId cycleId(cycle);
    if (type == QLatin1String("RI"))
        return transaction->getMipPreview(location, cycleId);
    const bool outlines = type == QLatin1String("BIO_POP_MASK");
    if (outlines || type == QLatin1String("Mask")) {
        const zv::storage::ResultId result(resultID);
        const zv::storage::PopulationId population(populationId);
        const auto mask = zv::data_ops::getOrGenerateMask(transaction, result, population, location, cycleId);
        const manip::ColorList colors = transaction->getColormap(population, result).colors();
        const QImage image = outlines ? manip::colorMask(manip::buildContour(*mask), colors, true)
                                      : manip::colorMask(*mask, colors, false);
        return {image, zv::annotations::Annotations()};
    }
    const zv::FluoChannel channel = zv::fluoChannelFromDisplayName(type.toStdString());
    if (!zv::fluoChannelValid(channel))
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Type not handled");
    const zv::framedata::FluoImage frame = transaction->getFluoImage(location, cycleId, channel);
    return {manip::colorFluoImage(frame), zv::annotations::Annotations(frame.annotations())};
}

QString PreviewServer::Pimpl::track(const QFuture<Preview>& future, int sizeX)
{
    const QString uuid = QUuid::createUuid().toString(QUuid::WithBraces);
    auto* watcher = new QFutureWatcher<Preview>();
    connect(watcher, &QFutureWatcherBase::finished, this, [this, uuid, sizeX] { complete(uuid, sizeX); });
    m_pending.emplace(uuid, Pending{future, watcher});
    watcher->setFuture(future);
    return uuid;
}

void PreviewServer::Pimpl::complete(const QString& uuid, int sizeX)
{
    const auto found = m_pending.find(uuid);
    if (found == m_pending.end())
        return;
    const QFuture<Preview> future = found->second.future;
    found->second.watcher->deleteLater();
    m_pending.erase(found);

    QImage image;
    QJsonObject metadata;
    if (!future.isCanceled()) {
        logger::guard(
            LOGGER_NAME, ZV_HERE, "Preview " + uuid.toStdString() + " failed",
            [&] {
                const Preview preview = future.result();
                image = preview.first;
                if (!image.isNull())
                    metadata = propertyToQJson(preview.second);
            },
            [&] { image = QImage(); });
    }
    // A failed, cancelled or empty request: the page gets no image, and no bare identifier.
    if (image.isNull()) {
        emit noImageForRequest(uuid);
        return;
    }
    if (sizeX > 0 && sizeX < image.width())
        image = scaledToWidthNearest(image, sizeX);
    emit imageMetaData(uuid, metadata);
    if (!canUpload())
        return;
    const qint64 key = image.cacheKey();
    {
        std::lock_guard lock(m_identifierMutex);
        m_identifierByImage[key] = QUuid::fromString(uuid);
    }
    doUpload(image);
    // Taken by the encoding; left only when the page went away in between.
    std::lock_guard lock(m_identifierMutex);
    m_identifierByImage.erase(key);
}

QByteArray PreviewServer::Pimpl::encodeImage(const QImage& image)
{
    QUuid uuid;
    {
        std::lock_guard lock(m_identifierMutex);
        if (const auto found = m_identifierByImage.find(image.cacheKey()); found != m_identifierByImage.end()) {
            uuid = found->second;
            m_identifierByImage.erase(found);
        }
    }
    QByteArray bytes = AbstractWebsocketServer::encodeImage(image);
    if (bytes.isEmpty())
        return QByteArray();
    bytes.append(uuid.toString(QUuid::WithBraces).toUtf8());
    return bytes;
}

void PreviewServer::Pimpl::cancelRequest(QString uuid)
{
    guardSlot(ZV_HERE, "cancelRequest", [&] {
        // The watcher still reports the end, as noImageForRequest, and is released then.
        const auto found = m_pending.find(uuid);
        if (found != m_pending.end())
            found->second.future.cancel();
    });
}

} // namespace zv::webpanel::streams
