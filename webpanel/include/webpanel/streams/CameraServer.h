#pragma once

// The page's "live_camera" stream: the camera's live white-light and fluorescence images while
// the user sets up the sample, one image in flight at a time (the page acknowledges each). The
// main window publishes it and connects the acquisition states' live image signals to it.
//
// Lives on the main thread; its image handlers run there.

#include "webpanel/streams/AbstractWebsocketServer.h"

#include <framestore/FrameKinds.h>

#include <QRgb>
#include <QVector>

#include <atomic>
#include <memory>

namespace zv {
class RAIIGuard;
}
namespace zv::webpanel {
class WebChannelHelper;
}

namespace zv::webpanel::streams {

/// Greys (i, i, i) for 0..254 and pure red for 255: saturated fluorescence shows red.
const QVector<QRgb>& fluoColorTable();

class CameraServer : public AbstractWebsocketServer
{
    Q_OBJECT

public:
    /// The width of the white-light images sent to the page.
    static constexpr int WHITE_LIGHT_WIDTH = 512;

    /// Accepts page sockets that present the channel's token; not registered on the channel.
    explicit CameraServer(const WebChannelHelper& channel);
    ~CameraServer() override;

    /// A live fluorescence image, sent at full size with fluoColorTable.
    void onFluoImage(const zv::framedata::FluoImage& image);
    /// A live white-light image, sent as grey reduced to WHITE_LIGHT_WIDTH pixels wide.
    void onWhiteLightImage(const zv::framedata::WhiteLight& image);
    /// No image reaches the page while the guard lives. A flag, not a counter: the first guard
    /// destroyed lets images through again.
    std::unique_ptr<zv::RAIIGuard> temporarilyBlockIncomingImages();

private:
    std::atomic<bool> m_imagesBlocked{false};
};

} // namespace zv::webpanel::streams
