#include "api/StorageProcessingConnector.h"

#include "api/NewStainsManager.h"
#include "api/PostProcessingManager.h"

#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/vol_files/index/AcquisitionIndex.h>

#include <framestore/FrameKinds.h>

#include <QMetaObject>
#include <QObject>

#include <boost/any.hpp>

namespace {

using zv::processing::DataProvider;
using Connection = std::shared_ptr<QMetaObject::Connection>;

/// One frame read once: copies share its elements, so the same buffer with the same record is
/// the same frame.
template <class Frame>
bool sameFrame(const Frame& held, const Frame& sent)
{
    return held.data() == sent.data() && held.dims() == sent.dims() && held.annotations() == sent.annotations();
}

/// The accessor sends its selection again to every listener bound after it (the window, the
/// system): the provider keeps what it holds, or every step downstream would compute its result
/// anew, and a result already there (the RI gradient a stain needs) would be withdrawn meanwhile.
template <class Value, class Same>
bool holds(const DataProvider& provider, const Value& sent, Same same)
{
    const boost::any held = provider.data();
    const auto* current = boost::any_cast<Value>(&held);
    return current != nullptr && same(*current, sent);
}

void putVolume(DataProvider* provider, const zv::framedata::RIVol& volume)
{
    if (volume.data() == nullptr) {
        provider->unsetData();
    } else if (!holds(*provider, volume, sameFrame<zv::framedata::RIVol>)) {
        provider->setData(volume);
    }
}

void putImages(DataProvider* provider, const zv::FluoImagesMap& images)
{
    const auto same = [](const zv::FluoImagesMap& held, const zv::FluoImagesMap& sent) {
        if (held.keys() != sent.keys()) {
            return false;
        }
        for (auto image = held.cbegin(); image != held.cend(); ++image) {
            if (!sameFrame(image.value(), sent.value(image.key()))) {
                return false;
            }
        }
        return true;
    };
    if (!holds(*provider, images, same)) {
        provider->setData(boost::any(images));
    }
}

} // namespace

StorageProcessingConnector::Providers StorageProcessingConnector::makeProviders(zv::storage::FrameAccessor& accessor,
                                                                                bool ri, bool fluo)
{
    Providers providers{std::make_shared<DataProvider>(), std::make_shared<DataProvider>()};
    connectProvidersToFrameAccessor(accessor, providers, ri, fluo);
    return providers;
}

void StorageProcessingConnector::connectProvidersToFrameAccessor(zv::storage::FrameAccessor& accessor,
                                                                 Providers providers, bool ri, bool fluo)
{
    const auto riConnection = std::make_shared<QMetaObject::Connection>();
    const auto fluoConnection = std::make_shared<QMetaObject::Connection>();
    const auto destroyedConnection = std::make_shared<QMetaObject::Connection>();
    const auto closedConnection = std::make_shared<QMetaObject::Connection>();
    // Plain pointers: the binding must not keep the providers alive, and Qt drops a connection
    // whose context object goes.
    if (ri) {
        DataProvider* provider = providers.first.get();
        *riConnection =
            QObject::connect(&accessor, &zv::storage::FrameAccessor::riVolChanged, provider,
                             [provider](const zv::framedata::RIVol& volume) { putVolume(provider, volume); });
        putVolume(provider, accessor.riVol());
    }
    if (fluo) {
        DataProvider* provider = providers.second.get();
        *fluoConnection =
            QObject::connect(&accessor, &zv::storage::FrameAccessor::fluoImagesChanged, provider,
                             [provider](const zv::FluoImagesMap& images) { putImages(provider, images); });
        putImages(provider, accessor.fluoImages());
    }
    const auto release = [ri, fluo, riConnection, fluoConnection, destroyedConnection, closedConnection] {
        if (ri) {
            QObject::disconnect(*riConnection);
        }
        if (fluo) {
            QObject::disconnect(*fluoConnection);
        }
        QObject::disconnect(*destroyedConnection);
        QObject::disconnect(*closedConnection);
    };
    // Direct, on the thread that closes the archive or destroys the accessor.
    *destroyedConnection = QObject::connect(&accessor, &QObject::destroyed, release);
    *closedConnection = QObject::connect(&accessor, &zv::storage::FrameAccessor::archiveClosed, release);
}

void StorageProcessingConnector::bindPostProcessing(zv::PostProcessingManager& manager,
                                                    zv::storage::VolFileManager& file,
                                                    zv::storage::FrameAccessor& accessor)
{
    zv::NewStainsManager* stains = &manager.stainsManager();
    // The stains' slice follows each volume before the volume reaches the chain (connected before
    // the providers, so called before them): sliced at a slice of an earlier, thicker volume,
    // the chain's slice steps failed on every thinner one.
    const auto expect = [stains](const zv::framedata::RIVol& volume) {
        if (volume.data() != nullptr)
            stains->expectSliceCount(static_cast<int>(volume.dims()[0]));
    };
    QObject::connect(&accessor, &zv::storage::FrameAccessor::riVolChanged, stains, expect);
    const Providers providers = makeProviders(accessor, true, true);
    const boost::any held = providers.first->data();
    if (const auto* volume = boost::any_cast<zv::framedata::RIVol>(&held))
        expect(*volume);
    manager.setDataProviders(providers);
    if (!file.index().computables().availableChannels().empty())
        manager.stainsManager().setMode(zv::NewStainsManager::Mode::ThreeD);
    QObject::connect(
        &accessor, &zv::storage::FrameAccessor::selectedFrameChanged, &accessor,
        [stains](const zv::storage::FrameDescription& description) {
            if (description.hasRiVol().value())
                stains->enableRiProcessingChain();
            else
                stains->disableRiProcessingChain();
        },
        Qt::DirectConnection);
}
