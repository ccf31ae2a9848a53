#include "webpanel/streams/CameraServer.h"

#include "streams/ImageScaling.h"
#include "webpanel/WebChannelHelper.h"

#include <foundation/RAIIGuard.h>
#include <storage/utils/ImageConversions.h>

#include <QImage>

namespace zv::webpanel::streams {

const QVector<QRgb>& fluoColorTable()
{
    static const QVector<QRgb> table = [] {
        QVector<QRgb> colors(256);
        for (int i = 0; i < 255; ++i)
            colors[i] = qRgb(i, i, i);
        colors[255] = qRgb(255, 0, 0);
        return colors;
    }();
    return table;
}

namespace {
// Built when the library is loaded, not by the first live image.
const bool fluoColorTableBuilt = !fluoColorTable().isEmpty();
} // namespace

CameraServer::CameraServer(const WebChannelHelper& channel) : AbstractWebsocketServer(true, channel.accessToken()) {}

CameraServer::~CameraServer() = default;

void CameraServer::onFluoImage(const zv::framedata::FluoImage& image)
{
    if (m_imagesBlocked)
        return;
    uploadIfPossible(image, [](const zv::framedata::FluoImage& frame) {
        const int height = frame.dims()[0];
        const int width = frame.dims()[1];
        // A view of the frame's pixels: encoded before the handler returns.
        QImage indexed(frame.data(), width, height, width, QImage::Format_Indexed8);
        indexed.setColorTable(fluoColorTable());
        return indexed;
    });
}

void CameraServer::onWhiteLightImage(const zv::framedata::WhiteLight& image)
{
    if (m_imagesBlocked)
        return;
    uploadIfPossible(image, [](const zv::framedata::WhiteLight& frame) {
        return scaledToWidthNearest(zv::storage::asQImage(frame), WHITE_LIGHT_WIDTH);
    });
}

std::unique_ptr<zv::RAIIGuard> CameraServer::temporarilyBlockIncomingImages()
{
    return std::make_unique<zv::RAIIGuard>([this] { m_imagesBlocked = true; }, [this] { m_imagesBlocked = false; });
}

} // namespace zv::webpanel::streams
