#pragma once

// Turns the selected frame of an open acquisition into input for post-processing: binds a pair of
// data providers (RI volume first, fluorescence images second) to a frame accessor, so that every
// change of the accessor's RI volume or fluorescence images reaches the providers and their
// listeners. The binding holds plain references to the providers and ends by itself at the first
// of the accessor's archiveClosed, the accessor's destruction and a provider's destruction; the
// providers then keep their last data.
//
// Threads: the accessor may emit on any thread; the providers are updated on their own thread
// (automatic connections with the provider as context). The release runs on the thread that
// closes the archive or destroys the accessor.

#include <processing/backend/DataProvider.h>

#include <memory>
#include <utility>

namespace zv {
class PostProcessingManager;
}

namespace zv::storage {
class FrameAccessor;
class VolFileManager;
} // namespace zv::storage

class StorageProcessingConnector
{
public:
    /// RI provider first, fluorescence provider second.
    using Providers =
        std::pair<std::shared_ptr<zv::processing::DataProvider>, std::shared_ptr<zv::processing::DataProvider>>;

    StorageProcessingConnector& operator=(const StorageProcessingConnector&) { return *this; }
    StorageProcessingConnector& operator=(StorageProcessingConnector&&) { return *this; }

    /// Two new providers, bound to accessor as connectProvidersToFrameAccessor binds them.
    static Providers makeProviders(zv::storage::FrameAccessor& accessor, bool ri, bool fluo);
    /// ri: the RI provider follows riVolChanged (an empty volume unsets it) and holds the current
    /// volume at return (unset when there is none). fluo: the fluorescence provider follows
    /// fluoImagesChanged and holds the current map at return, an empty map for a frame without
    /// fluorescence. A false flag leaves that provider untouched. Binding the same providers again
    /// adds an independent binding.
    static void connectProvidersToFrameAccessor(zv::storage::FrameAccessor& accessor, Providers providers, bool ri,
                                                bool fluo);
    /// Binds manager to the acquisition that file holds open, read through accessor (one of the
    /// file's): the manager's sources become new providers bound to accessor (RI volume and
    /// fluorescence), its stains manager runs the RI chain only while the selected frame has an RI
    /// volume, and its stains go to mode 3D when the acquisition lists fluorescence channels. The
    /// frames reach the manager, and its stains manager learns their number of slices, once the
    /// accessor re-emits its data (reemitDataSignals), which the caller asks for when its own
    /// listeners are in place. The binding ends with the accessor or its archive.
    static void bindPostProcessing(zv::PostProcessingManager& manager, zv::storage::VolFileManager& file,
                                   zv::storage::FrameAccessor& accessor);
};
