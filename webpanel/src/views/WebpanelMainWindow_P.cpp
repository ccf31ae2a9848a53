#include "views/WebpanelMainWindow_P.h"

#include "webpanel/LogAndThrow.h"
#include "webpanel/WebChannelHelper.h"
#include "webpanel/streams/CameraServer.h"
#include "webpanel/streams/PreviewServer.h"
#include "webpanel/bridges/AcquisitionBridge.h"
#include "webpanel/bridges/AcquisitionStateWrapper.h"
#include "webpanel/bridges/BackendDataStorehouse.h"
#include "webpanel/bridges/DataOpsBridge.h"
#include "webpanel/bridges/DefineFocusBridge.h"
#include "webpanel/bridges/DeviceInformations.h"
#include "webpanel/bridges/ExportBridge.h"
#include "webpanel/bridges/FreeNavigationBridge.h"
#include "webpanel/bridges/KelvoAnalyticsBridge.h"
#include "webpanel/bridges/MovementControl.h"
#include "webpanel/bridges/OfflineReconstruction.h"
#include "webpanel/bridges/StorageBridge.h"
#include "webpanel/bridges/WebpanelSystem.h"
#include "webpanel/bridges/WellplateCatalogue.h"

#include <acquisition/Api.h>
#include <acquisition/FreeNavigation.h>
#include <acquisition/StageControl.h>
#include <acquisition/focus/DefineFocusHelper.h>
#include <acquisition/state/FluoSetupState.h>
#include <acquisition/state/FluoShotState.h>
#include <acquisition/state/WhiteLightState.h>
#include <definitions/stage/WellPlate.h>
#include <storage/utils/FileSystem.h>

#include <QCoreApplication>
#include <QTimer>

namespace zv::webpanel::views {

WebpanelMainWindow_P::WebpanelMainWindow_P(WebChannelHelper& channel, QObject& window, zv::acquisition::Api& api,
                                           zv::kelvo_analytics::IKelvoAnalytics& analytics)
    : channel(&channel), window(&window), stageWrapper(api.stageControl(), currentWellplate), analytics(&analytics)
{
}

WebpanelMainWindow_P::~WebpanelMainWindow_P() = default;

void WebpanelMainWindow_P::setupWidgets(const zv::devices::MorvaneInfo& morvaneInfo, zv::acquisition::Api& api,
                                        zv::storage::OpenedFilesCoordinator& openedFiles,
                                        zv::storage::RecordStore& records,
                                        zv::framedata::IImageDispatcher& storageDispatcher, bool saveAutofocusImages,
                                        bool disableConfigFileValidation,
                                        std::optional<std::uint16_t> analysisModulePort)
{
    auto navigation = std::make_unique<zv::acquisition::FreeNavigation>(api, currentWellplate, stageWrapper);
    auto focusHelper = std::make_unique<zv::acquisition::DefineFocusHelper>(api, currentWellplate, stageWrapper,
                                                                            *navigation, saveAutofocusImages);
    freeNavigationBridge = std::make_unique<widgets::FreeNavigationBridge>(*channel, std::move(navigation));
    defineFocusBridge =
        std::make_unique<widgets::DefineFocusBridge>(*channel, api, cameraServer, std::move(focusHelper));
    acquisitionBridge = std::make_unique<widgets::AcquisitionBridge>(
        *channel, api, storageDispatcher, openedFiles, currentWellplate, freeNavigationBridge, *defineFocusBridge);
    dataOpsBridge = std::make_unique<widgets::DataOpsBridge>(*channel, openedFiles, records);
    exportBridge = std::make_unique<widgets::ExportBridge>(*channel, openedFiles);
    std::optional<unsigned short> modulePort;
    if (analysisModulePort)
        modulePort = *analysisModulePort;
    analyticsBridge = std::make_unique<widgets::KelvoAnalyticsBridge>(*channel, records, *analytics, modulePort);
    backendDataStorehouse = std::make_unique<widgets::BackendDataStorehouse>(*channel, api.gridscanOverlap());
    deviceInformations =
        std::make_unique<widgets::DeviceInformations>(*channel, morvaneInfo, api, disableConfigFileValidation);
    wellplateCatalogue = std::make_unique<widgets::WellplateCatalogue>(*channel, api);
    offlineReconstruction =
        std::make_unique<widgets::OfflineReconstruction>(*channel, api, [&api] { api.startOfflineReconstruction({}); });
    movementControl = std::make_unique<widgets::MovementControl>(*channel, stageWrapper);
    storageBridge =
        std::make_unique<widgets::StorageBridge>(*channel, openedFiles, records, zv::storage::FileSystem::instance());
    systemBridge = std::make_unique<widgets::WebpanelSystem>(*channel, deviceInformations, *window);
}

void WebpanelMainWindow_P::setupStreams(zv::acquisition::Api& api, zv::storage::OpenedFilesCoordinator& openedFiles,
                                        zv::storage::RecordStore& records)
{
    cameraServer = std::make_unique<streams::CameraServer>(*channel);
    previewServer = std::make_unique<streams::PreviewServer>(*channel, openedFiles, records);
    streams::CameraServer* camera = cameraServer.get();
    if (const zv::acquisition::FluoSetupState* fluoSetup = api.fluoSetupState())
        QObject::connect(fluoSetup, &zv::acquisition::FluoSetupState::newFluoImage, camera,
                         &streams::CameraServer::onFluoImage);
    if (const zv::acquisition::FluoShotState* fluoShot = api.fluoShotState())
        QObject::connect(fluoShot, &zv::acquisition::FluoShotState::fluoImage, camera,
                         &streams::CameraServer::onFluoImage);
    if (const zv::acquisition::WhiteLightState* whiteLight = api.whiteLightState())
        QObject::connect(whiteLight, &zv::acquisition::WhiteLightState::newWhiteLightImage, camera,
                         &streams::CameraServer::onWhiteLightImage);
    channel->registerObject(QStringLiteral("live_camera"), camera);
}

QString WebpanelMainWindow_P::homeRoute() const
{
    return systemBridge->getHomePagePreference();
}

zv::framedata::IImageDispatcher& WebpanelMainWindow_P::imageDispatcher() const
{
    return acquisitionBridge->acquiringStateWrapper().imageDispatcher();
}

void WebpanelMainWindow_P::dispose(std::unique_ptr<WebpanelMainWindow_P> d)
{
    if (!d || !d->defineFocusBridge || !d->defineFocusBridge->whiteLightPreviewRunning())
        return;
    // The preview runs in waits of this thread under the caller: waiting here would never end.
    // Cancelled, it returns at its next step, still reaching the camera stream's guard, the stage
    // wrapper and the plate; the members go on the turn after its end.
    webpanelLog()->info("{}:{} The white light preview runs: the window's members go once it has ended", ZV_HERE);
    d->defineFocusBridge->cancelWhiteLightPreview();
    WebpanelMainWindow_P* members = d.release();
    QObject::connect(
        members->defineFocusBridge.get(), &widgets::DefineFocusBridge::whiteLightPreviewFinished,
        QCoreApplication::instance(),
        [members] { QTimer::singleShot(0, QCoreApplication::instance(), [members] { delete members; }); },
        Qt::SingleShotConnection);
}

} // namespace zv::webpanel::views
