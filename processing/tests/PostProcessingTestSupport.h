#pragma once

// Shared pieces of the post-processing tests: the fixture (GPU layer, scheduler, meta-types),
// frames of known content, and waiting for the event loop to deliver.

#include "ProcessingTestSupport.h"

#include <processing/backend/DataProvider.h>
#include <processing/ppmgmt/ProcessingMetaTypes.h>

#include <algochain/AlgoChainMetaTypes.h>
#include <algochain/testing/GpuFixture.h>
#include <definitions/fluo/FluoParameters.h>
#include <framestore/FrameKinds.h>
#include <framestore/FrameStoreMetaTypes.h>

#include <QCoreApplication>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <testsupport/WaitUntil.h>

namespace zv::postprocessing::test {

using namespace zv::processing::test;

constexpr int WAIT_MS = 20000;

/// Runs the event loop until done() holds; false on time-out.
inline bool waitUntil(const std::function<bool()>& done)
{
    return zv::test::waitUntil(done, std::chrono::milliseconds(WAIT_MS));
}

/// Delivers every posted event (and queued call) of this thread.
inline void deliverPosted()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

inline framedata::RIVol riVolume(int slices, int side, float (*value)(int))
{
    return frameOf<framedata::RIVol>({slices, side, side}, value, riRecord());
}

/// A smooth volume of 1.33 to 1.36 with some structure, slices x side x side.
inline framedata::RIVol riVolume(int slices, int side)
{
    return riVolume(slices, side, [](int i) { return 1.33f + 0.001f * static_cast<float>(i % 29 + (i / 7) % 3); });
}

inline FluoAnnotations fluoRecord(FluoChannel channel = FluoChannel::GFP)
{
    return FluoAnnotations(FluoParameters(channel, 1, std::chrono::milliseconds(20), 1, 50, DistanceMicrometres(0)),
                           baseRecord());
}

inline framedata::FluoImage fluoImage(int rows, int columns, unsigned char (*value)(int))
{
    return frameOf<framedata::FluoImage>({rows, columns}, value, fluoRecord());
}

using Providers = std::pair<std::shared_ptr<processing::DataProvider>, std::shared_ptr<processing::DataProvider>>;

inline Providers newProviders()
{
    return {std::make_shared<processing::DataProvider>(), std::make_shared<processing::DataProvider>()};
}

/// Every test on a fresh GPU layer, with the library's meta-types and the scheduler it asks for.
class PostProcessingTest : public zv::test::GpuFixture
{
protected:
    void SetUp() override
    {
        GpuFixture::SetUp();
        registerFrameStoreMetaTypes();
        registerAlgoChainMetaTypes();
        registerProcessingMetaTypes();
        useScheduler(true);
    }

    void TearDown() override
    {
        useScheduler(false);
        deliverPosted();
        GpuFixture::TearDown();
    }
};

} // namespace zv::postprocessing::test
