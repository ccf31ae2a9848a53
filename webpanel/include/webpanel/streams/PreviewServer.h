#pragma once

// The page's "previews" object: stored images of the open multi-location acquisition and of the
// open segmentation file, asked for by the page and answered at once with a request identifier.
// The image is made in the background; its annotations reach the page over the channel
// (imageMetaData) and its PNG bytes over the preview stream, followed by the identifier's 38
// characters, so that the page pairs the two.
//
// Lives on the main thread; images read from the segmentation file are made one at a time on a
// request thread of its own.

#include <memory>

namespace zv::storage {
class OpenedFilesCoordinator;
class RecordStore;
} // namespace zv::storage
namespace zv::webpanel {
class WebChannelHelper;
}

namespace zv::webpanel::streams {

class PreviewServer
{
public:
    class Pimpl;

    /// Registers the object the page sees as "previews". Both sources are used, not owned.
    PreviewServer(WebChannelHelper& channel, zv::storage::OpenedFilesCoordinator& coordinator,
                  zv::storage::RecordStore& recordStore);
    ~PreviewServer();
    PreviewServer(const PreviewServer&) = delete;
    PreviewServer& operator=(const PreviewServer&) = delete;

private:
    std::unique_ptr<Pimpl> m_pimpl;
};

} // namespace zv::webpanel::streams
