#pragma once

// What the meta-type tests of the window library share: the start-up registration of the
// acquisition application and two senders of the value types that cross threads.

#include "SarnikuiTestSupport.h"

#include <acquisition/AcquisitionMetaTypes.h>
#include <algochain/AlgoChainMetaTypes.h>
#include <algochain/Stainwise.h>
#include <definitions/acquisition/Quality.h>
#include <devices/DevicesMetaTypes.h>
#include <framestore/FrameStoreMetaTypes.h>
#include <processing/ppmgmt/ProcessingMetaTypes.h>
#include <storage/StorageMetaTypes.h>
#include <zvtools/MetaTypes.h>

#include <QList>
#include <QObject>

namespace zv::sarnikui::test {

/// The registration the acquisition application runs before its first window, in its order.
inline void registerAtStartUp()
{
    registerAcquisitionMetaTypes();
    registerZVToolsMetaTypes();
    registerDefinitionsMetaTypes();
    registerFrameStoreMetaTypes();
    registerDevicesMetaTypes();
    registerAlgoChainMetaTypes();
    registerProcessingMetaTypes();
    registerStorageMetaTypes();
}

/// Emits a fluorescence image from the thread it lives on.
class FluoImageSender : public QObject
{
    Q_OBJECT
signals:
    void image(zv::framedata::FluoImage image);
};

/// Emits a list of stains, as the stains manager does.
class StainListSender : public QObject
{
    Q_OBJECT
signals:
    void stains(QList<Stainwise> stains);
};

} // namespace zv::sarnikui::test
