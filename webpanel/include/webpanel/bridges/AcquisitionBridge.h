#pragma once

// The page's "acquisition" object: the white-light and fluorescence set-up previews, fluorescence
// shots, the duration estimate, the start and abort of acquisitions, the instrument's readiness,
// the wait for a reconnection, and the grid scans and field of view that the set-up screens draw.
// It publishes the acquisition machine's states beside itself ("acquisition_acquiring_state",
// "acquisition_whitelight_state", "acquisition_fluo_state", "acquisition_idle_state",
// "acquisition_idle_cant_acquire_state").
//
// The page has its set-up completed with what the window and the instrument hold before it sends
// it: the locations visited in free navigation (through the areas' pattern), the current plate,
// the Api's overlap and square grid scans stepped by the instrument's translation vectors. A start
// runs the set-up as sent, with the define-focus map, once it holds that it is such a set-up.
//
// Threads: the main thread. stopWhitelight and stopFluo wait in a local event loop, serving
// further page calls meanwhile.

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>

#include <chrono>
#include <memory>

namespace zv {
class WellPlate;
}
namespace zv::acquisition {
class Api;
}
namespace zv::framedata {
class IImageDispatcher;
}
namespace zv::storage {
class OpenedFilesCoordinator;
}
namespace zv::webpanel {
class WebChannelHelper;
}

namespace zv::webpanel::widgets {

class AcquisitionStateWrapper;
class DefineFocusBridge;
class FluoSetupStateWrapper;
class FreeNavigationBridge;
class QStateWrapper;

class AcquisitionBridge : public QObject
{
    Q_OBJECT

public:
    /// Everything given must outlive the bridge; the plate and the free-navigation bridge are read
    /// through the window's places at each use. Registers itself as "acquisition", then the five
    /// state wrappers.
    AcquisitionBridge(WebChannelHelper& channel, zv::acquisition::Api& api, zv::framedata::IImageDispatcher& dispatcher,
                      zv::storage::OpenedFilesCoordinator& coordinator, std::unique_ptr<zv::WellPlate>& wellplate,
                      std::unique_ptr<FreeNavigationBridge>& freeNavigation, DefineFocusBridge& defineFocus);
    ~AcquisitionBridge() override;
    AcquisitionBridge(const AcquisitionBridge&) = delete;
    AcquisitionBridge& operator=(const AcquisitionBridge&) = delete;

    /// The acquiring state's wrapper, whose image dispatcher the application routes images through.
    AcquisitionStateWrapper& acquiringStateWrapper();

signals:
    void readyStatusChanged(bool ready);

public slots:
    void startWhitelight();
    /// Returns once idle is entered, or the machine waits for a device or a reconnection, cannot
    /// acquire, or the acquisition's IDLE_WAIT_LIMIT passed; at once while the white light is off.
    void stopWhitelight();
    void startFluo(QJsonObject obj);
    void stopFluo();
    void fluoShot(QJsonObject obj);
    /// {"cycleDuration", "totalDuration"} in milliseconds; {} when the set-up cannot be read.
    QJsonObject estimateDuration(QJsonObject obj);
    /// [true, the set-up completed for the loaded plate and the instrument], or [false, the reason].
    QJsonArray completeSetup(QJsonObject obj);
    /// [true, "Success"], or [false, the reason]: a set-up not completed so is refused, not mended.
    QJsonArray startAcquiring(QJsonObject obj);
    void abortAcquisition();
    bool isReady();
    bool isWaitingForReconnection();
    void userCancelWaitingForReconnection();
    QJsonObject generateApproximativeGridscan(int width, int height);
    QJsonObject fieldOfViewWithoutOverlap();

private:
    void stopAndWaitForIdle(const char* what, void (zv::acquisition::Api::*stop)());

    struct Private;
    std::unique_ptr<Private> m_d;
    std::unique_ptr<AcquisitionStateWrapper> m_acquiringWrapper;
    std::unique_ptr<QStateWrapper> m_whiteLightWrapper;
    std::unique_ptr<FluoSetupStateWrapper> m_fluoWrapper;
    std::unique_ptr<QStateWrapper> m_idleWrapper;
    std::unique_ptr<QStateWrapper> m_idleCantAcquireWrapper;
};

} // namespace zv::webpanel::widgets
