#pragma once

// The members of the web main window and their set-up, on their own so that the browser tests'
// host builds exactly what the window builds, around a window object of its own: the bridges
// publish themselves on the channel in the order of setupWidgets, then the streams. Members go in
// the reverse order of their declaration, which is the order of their creation.
//
// Threads: the main thread.

#include <acquisition/StageWrapper.h>

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace zv {
class WellPlate;
}
namespace zv::acquisition {
class Api;
}
namespace zv::devices {
class MorvaneInfo;
}
namespace zv::framedata {
class IImageDispatcher;
}
namespace zv::kelvo_analytics {
class IKelvoAnalytics;
}
namespace zv::storage {
class OpenedFilesCoordinator;
class RecordStore;
} // namespace zv::storage

namespace zv::webpanel {
class WebChannelHelper;
}
namespace zv::webpanel::streams {
class CameraServer;
class PreviewServer;
} // namespace zv::webpanel::streams

namespace zv::webpanel::widgets {
class AcquisitionBridge;
class BackendDataStorehouse;
class DataOpsBridge;
class DefineFocusBridge;
class DeviceInformations;
class ExportBridge;
class FreeNavigationBridge;
class KelvoAnalyticsBridge;
class MovementControl;
class OfflineReconstruction;
class StorageBridge;
class WebpanelSystem;
class WellplateCatalogue;
} // namespace zv::webpanel::widgets

namespace zv::webpanel::views {

class WebpanelMainWindow_P
{
public:
    /// window: the object that shows the page, whose ready() and homePageReady() signals the
    /// system bridge emits. Builds the stage wrapper over api's stage control; no bridge yet.
    WebpanelMainWindow_P(WebChannelHelper& channel, QObject& window, zv::acquisition::Api& api,
                         zv::kelvo_analytics::IKelvoAnalytics& analytics);
    ~WebpanelMainWindow_P();
    WebpanelMainWindow_P(const WebpanelMainWindow_P&) = delete;
    WebpanelMainWindow_P& operator=(const WebpanelMainWindow_P&) = delete;

    /// The bridges, from free navigation to the system bridge.
    void setupWidgets(const zv::devices::MorvaneInfo& morvaneInfo, zv::acquisition::Api& api,
                      zv::storage::OpenedFilesCoordinator& openedFiles, zv::storage::RecordStore& records,
                      zv::framedata::IImageDispatcher& storageDispatcher, bool saveAutofocusImages,
                      bool disableConfigFileValidation, std::optional<std::uint16_t> analysisModulePort);
    /// The live camera stream ("live_camera", fed by the acquisition states' images) and the
    /// previews ("previews").
    void setupStreams(zv::acquisition::Api& api, zv::storage::OpenedFilesCoordinator& openedFiles,
                      zv::storage::RecordStore& records);

    /// The route the page opens at: the stored home-page preference, else the mode choice.
    QString homeRoute() const;
    zv::framedata::IImageDispatcher& imageDispatcher() const;

    /// Deletes d at once, or, while the define-focus preview runs (in waits of this thread that
    /// lie under the caller), cancels it and deletes d once the preview has returned.
    static void dispose(std::unique_ptr<WebpanelMainWindow_P> d);

    WebChannelHelper* channel;
    QObject* window;
    std::unique_ptr<zv::WellPlate> currentWellplate;
    zv::acquisition::StageWrapper stageWrapper;
    std::unique_ptr<widgets::AcquisitionBridge> acquisitionBridge;
    std::unique_ptr<widgets::DataOpsBridge> dataOpsBridge;
    std::unique_ptr<widgets::ExportBridge> exportBridge;
    std::unique_ptr<widgets::StorageBridge> storageBridge;
    std::unique_ptr<widgets::KelvoAnalyticsBridge> analyticsBridge;
    std::unique_ptr<widgets::WellplateCatalogue> wellplateCatalogue;
    std::unique_ptr<widgets::BackendDataStorehouse> backendDataStorehouse;
    std::unique_ptr<widgets::DefineFocusBridge> defineFocusBridge;
    std::unique_ptr<widgets::FreeNavigationBridge> freeNavigationBridge;
    std::unique_ptr<widgets::DeviceInformations> deviceInformations;
    std::unique_ptr<widgets::MovementControl> movementControl;
    std::unique_ptr<widgets::WebpanelSystem> systemBridge;
    std::unique_ptr<widgets::OfflineReconstruction> offlineReconstruction;
    std::unique_ptr<streams::PreviewServer> previewServer;
    std::unique_ptr<streams::CameraServer> cameraServer;
    zv::kelvo_analytics::IKelvoAnalytics* analytics;
};

} // namespace zv::webpanel::views
