#pragma once

// The analysis application's one top-level window: the web view of the front end, owner (through
// its private part) of every object the page talks to: the bridges, both image streams, the
// current well plate, the stage wrapper and the free-navigation facade. Built on the main thread
// in a fixed order, destroyed in the reverse order before the view itself. Closing the window
// does not delete it: its owner deletes it after the event loop.
//
// Threads: the main thread.

#include <webpanel/views/GenericWebView.h>

#include <cstdint>
#include <memory>
#include <optional>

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

namespace zv::webpanel::views {

class WebpanelMainWindow_P;

class WebpanelMainWindow : public GenericWebView
{
    Q_OBJECT

public:
    /// Every reference must outlive the window. Throws the channel's zv::RuntimeError when the
    /// page's channel cannot listen at backendListeningPort.
    WebpanelMainWindow(const zv::devices::MorvaneInfo& morvaneInfo, zv::acquisition::Api& api,
                       zv::storage::OpenedFilesCoordinator& openedFiles, zv::storage::RecordStore& records,
                       zv::framedata::IImageDispatcher& storageDispatcher,
                       zv::kelvo_analytics::IKelvoAnalytics& analytics, bool saveAutofocusImages,
                       std::uint16_t backendListeningPort, bool disableConfigFileValidation,
                       std::optional<std::uint16_t> analysisModulePort = std::nullopt);
    /// A define-focus preview still running is cancelled first, and the members go only once it
    /// has returned (it runs in waits of this thread, further down the stack than a deletion made
    /// during it); then in the reverse order of their creation, then the view.
    ~WebpanelMainWindow() override;

    /// The acquisition bridge's dispatcher: every acquired frame and quality passes through it on
    /// its way to storage, and the page hears of it.
    zv::framedata::IImageDispatcher& imageDispatcher() const;

signals:
    void ready();
    void homePageReady();

private:
    std::unique_ptr<WebpanelMainWindow_P> m_d;
};

} // namespace zv::webpanel::views
