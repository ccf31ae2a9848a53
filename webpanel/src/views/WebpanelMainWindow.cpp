#include "webpanel/views/WebpanelMainWindow.h"

#include "views/WebpanelMainWindow_P.h"
#include "webpanel/LogAndThrow.h"
#include "webpanel/WebpanelArguments.h"
#include "webpanel/bridges/MountingMediumEnumerator.h"

#include <QUrl>

namespace zv::webpanel::views {

namespace {

// The branches the back end and the page were built from.
constexpr const char* BACKEND_BRANCH = "candidate/2.2.1";
constexpr const char* FRONTEND_BRANCH = "2.2.1";

} // namespace

WebpanelMainWindow::WebpanelMainWindow(const zv::devices::MorvaneInfo& morvaneInfo, zv::acquisition::Api& api,
                                       zv::storage::OpenedFilesCoordinator& openedFiles,
                                       zv::storage::RecordStore& records,
                                       zv::framedata::IImageDispatcher& storageDispatcher,
                                       zv::kelvo_analytics::IKelvoAnalytics& analytics, bool saveAutofocusImages,
                                       std::uint16_t backendListeningPort, bool disableConfigFileValidation,
                                       std::optional<std::uint16_t> analysisModulePort)
    : GenericWebView(backendListeningPort),
      m_d(std::make_unique<WebpanelMainWindow_P>(channelHelper(), *this, api, analytics))
{
    m_d->setupWidgets(morvaneInfo, api, openedFiles, records, storageDispatcher, saveAutofocusImages,
                      disableConfigFileValidation, analysisModulePort);
    m_d->setupStreams(api, openedFiles, records);
    // Closing ends the event loop; the owner deletes the window afterwards.
    setAttribute(Qt::WA_DeleteOnClose, false);
    const QString route = m_d->homeRoute();
    if (QLatin1String(BACKEND_BRANCH) != QLatin1String(FRONTEND_BRANCH)) {
        webpanelLog()->warn("{}:{} BE and FE branches are different: {} / {}", ZV_HERE, BACKEND_BRANCH,
                            FRONTEND_BRANCH);
    }
    webpanelLog()->info("{}:{} Opening Kelvo at page {}", ZV_HERE, route.toStdString());
    new widgets::MountingMediumEnumerator(channelHelper(), this);
    load(QUrl(frontendBaseUrl() + route));
}

WebpanelMainWindow::~WebpanelMainWindow()
{
    WebpanelMainWindow_P::dispose(std::move(m_d));
}

zv::framedata::IImageDispatcher& WebpanelMainWindow::imageDispatcher() const
{
    return m_d->imageDispatcher();
}

} // namespace zv::webpanel::views
