/*
 * Builds small synthetic inputs for the stains manager and turns its signals into text lines that
 * a test can compare as one list. A test usually creates the manager, attaches a recorder, puts a
 * volume into the first source provider and runs the event loop until the pool's results have
 * arrived. The volume builders get their records from riRecord(), so the RI range a volume states
 * is independent of its voxel values. The scheduler is process-wide state: the fixture sets it
 * before each test and puts the non-threaded one back afterwards.
 */
#pragma once

// Shared pieces of the stains manager's tests: the manager with its protected parts in reach, a
// recorder of its signals in emission order, small frames of known content and the fixture (GPU
// layer, meta-types, thread-pool scheduler).

#include "StainManagerListener.h"
#include "api/NewStainsManager.h"

#include <processing/backend/DataProvider.h>
#include <processing/backend/NonThreadedScheduler.h>
#include <processing/backend/ProcessingDataEvent.h>
#include <processing/backend/Scheduler.h>
#include <processing/backend/ThreadPoolScheduler.h>
#include <processing/ppmgmt/ProcessingMetaTypes.h>

#include <algochain/AlgoChainMetaTypes.h>
#include <algochain/testing/GpuFixture.h>
#include <framestore/FrameKinds.h>
#include <framestore/FrameStoreMetaTypes.h>
#include <properties/Quantity.h>

#include <QCoreApplication>
#include <QTest>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <testsupport/WaitUntil.h>

namespace zv::test {

// An upper limit only. A wait ends as soon as its condition holds, so the full 30 seconds pass
// only when a test is failing.
constexpr int WAIT_MS = 30000;

/// The manager with its protected members public, for the tests.
class InspectableStainsManager : public NewStainsManager
{
public:
    using NewStainsManager::NewStainsManager;

    using NewStainsManager::check_stains_ri_compatibility;
    using NewStainsManager::computeStainRegion;
    using NewStainsManager::insert_stain;
    using NewStainsManager::regionOf;
    using NewStainsManager::riGradValues;
    using NewStainsManager::serialize_self;
    using NewStainsManager::setMode;
    using NewStainsManager::unserialize_from_string;

    using NewStainsManager::m_chain;
    using NewStainsManager::m_currentSlice;
    using NewStainsManager::m_frameProcessor;
    using NewStainsManager::m_listener;
    using NewStainsManager::m_opacity;
    using NewStainsManager::m_riGradBounds;
    using NewStainsManager::m_riGradStep;
    using NewStainsManager::m_selectedStain;

    processing::StepIdentifier::IdPtr step(const std::string& name) const { return m_chain->stepByName(name); }
    // Looks the step up by name and reads the parameter of the same name from it. The caller has
    // to any_cast to the exact type stored.
    boost::any parameter(const std::string& name) const { return m_chain->stepParameter(step(name)); }
    /// Hands value to the listener as the back-end would, and delivers it on this thread.
    void deliver(const boost::any& value)
    {
        // The call alone is not enough, as the listener passes the value on through a posted
        // event. Sending the events posted to this one object delivers it at once, without running
        // the rest of the event loop. Qt requires this to happen on the listener's own thread.
        m_listener->onNewData(value);
        QCoreApplication::sendPostedEvents(m_listener.get());
    }
};

/// Every signal of the manager as one text line, in emission order.
class SignalRecorder
{
public:
    explicit SignalRecorder(NewStainsManager& manager);

    // Public so that a test can compare the whole list, which checks the order, the number and the
    // absence of signals at once.
    std::vector<std::string> lines;
    void clear() { lines.clear(); }
};

// Joins the ids with commas in list order, so stains -3, 2 and 8 give "-3,2,8" and an empty list
// gives an empty string.
inline std::string stainIds(const QList<Stainwise>& stains)
{
    std::string text;
    for (const Stainwise& stain : stains) {
        text += (text.empty() ? "" : ",") + std::to_string(stain.id);
    }
    return text;
}

inline SignalRecorder::SignalRecorder(NewStainsManager& manager)
{
    using M = NewStainsManager;
    // The connections below name no receiver object, so Qt calls each lambda directly during the
    // emission and the lines keep the order in which the signals were emitted.
    auto* m = &manager;
    QObject::connect(m, &M::modeChanged,
                     [this](M::Mode mode) { lines.push_back(fmt::format("modeChanged({})", static_cast<int>(mode))); });
    QObject::connect(m, &M::canCreateStainChanged,
                     [this](bool can) { lines.push_back(fmt::format("canCreateStainChanged({})", can)); });
    QObject::connect(m, &M::newStainedRIPlane,
                     [this](const framedata::StainedRIPlane&) { lines.push_back("newStainedRIPlane"); });
    QObject::connect(m, &M::newStainedRIVol,
                     [this](const framedata::StainedRIVol&) { lines.push_back("newStainedRIVol"); });
    // Only the number of points is recorded. A test that needs the values has to connect to the
    // signal itself.
    QObject::connect(m, &M::sendGlowRIGradPoints, [this](const std::vector<std::pair<float, float>>& points) {
        lines.push_back(fmt::format("sendGlowRIGradPoints({})", points.size()));
    });
    QObject::connect(m, &M::sendStainRIGradPoints, [this](const std::vector<std::pair<float, float>>& points) {
        lines.push_back(fmt::format("sendStainRIGradPoints({})", points.size()));
    });
    QObject::connect(m, &M::sendRIGradPoint, [this](std::pair<float, float> point) {
        lines.push_back(fmt::format("sendRIGradPoint({},{})", point.first, point.second));
    });
    QObject::connect(m, &M::stainsChanged, [this](const QList<Stainwise>& stains) {
        lines.push_back("stainsChanged(" + stainIds(stains) + ")");
    });
    // No selection gives "selectedStainChanged()", which differs from any line with an id.
    QObject::connect(m, &M::selectedStainChanged, [this](const boost::optional<Stainwise>& stain) {
        lines.push_back("selectedStainChanged(" + (stain ? std::to_string(stain->id) : std::string()) + ")");
    });
    QObject::connect(m, &M::stainPropertiesChanged, [this](const std::tuple<Stainwise, StainProperties>& properties) {
        lines.push_back(fmt::format("stainPropertiesChanged({})", std::get<Stainwise>(properties).id));
    });
    QObject::connect(m, &M::invalidStainsFile, [this] { lines.push_back("invalidStainsFile"); });
    // The path is left out, since it lies in a temporary directory and changes from run to run.
    QObject::connect(m, &M::stainsFileLoaded, [this](const QString&) { lines.push_back("stainsFileLoaded"); });
    QObject::connect(m, &M::stainsIncompatibilityRequestDeleteAll, [this](bool deleteAll) {
        lines.push_back(fmt::format("stainsIncompatibilityRequestDeleteAll({})", deleteAll));
    });
    QObject::connect(m, &M::newRIGradBounds, [this](double bottom, double top) {
        lines.push_back(fmt::format("newRIGradBounds({},{})", bottom, top));
    });
}

// Sets only the id and the name. The other fields keep Stainwise's defaults, so tests that compare
// whole stains depend on those defaults too.
inline Stainwise stainWithId(int id, const std::string& name = "Cell")
{
    Stainwise stain;
    stain.id = id;
    stain.name = name;
    return stain;
}

inline annotations::Annotations baseRecord()
{
    // The location is taken from a default-constructed record. The time is 1.5 seconds, as a
    // duration<double> without a ratio counts seconds.
    return annotations::Annotations(std::chrono::duration<double>(1.5), annotations::Annotations().location(), 2, 3);
}

// The minimum and maximum are stated, not measured from voxels. This lets a test choose the range
// that stains are checked against without building matching data.
inline annotations::RIVol riRecord(int slices, double minimum = 1.33, double maximum = 1.40)
{
    return annotations::RIVol(annotations::RIVol::VoxelSize(Distance(1e-7), Distance(1e-7), Distance(2e-7)), slices,
                              "water", RIType(1.333), RIType(minimum), RIType(maximum), false, false, 10, 50.0,
                              baseRecord());
}

/// A volume slices x side x side whose voxel i holds value(i).
inline framedata::RIVol riVolume(int slices, int side, const std::function<float(int)>& value)
{
    const int count = slices * side * side;
    auto voxels = std::make_unique<float[]>(static_cast<std::size_t>(count));
    // The index runs along a row first, then over the rows, then over the slices: i = (z * side +
    // y) * side + x.
    for (int i = 0; i < count; ++i) {
        voxels[static_cast<std::size_t>(i)] = value(i);
    }
    // The record states the default range of 1.33 to 1.40 whatever value() returns.
    return framedata::RIVol({slices, side, side}, std::move(voxels), riRecord(slices));
}

/// A smooth volume of 1.33 to 1.40: a bright ball in a darker medium.
inline framedata::RIVol ballVolume(int slices, int side)
{
    return riVolume(slices, side, [slices, side](int i) {
        // Splits the flat index into coordinates from the middle. With 8 slices of side 16, i =
        // 1160 is slice 4, row 8, column 8, so z, y and x are all 0 and the voxel gets the full
        // 1.40.
        const float z = static_cast<float>(i / (side * side)) - 0.5f * static_cast<float>(slices);
        const float y = static_cast<float>((i / side) % side) - 0.5f * static_cast<float>(side);
        const float x = static_cast<float>(i % side) - 0.5f * static_cast<float>(side);
        // Each axis is divided by its own size, so the ball keeps its proportions in any volume.
        // At i = 0 of the 8 x 16 x 16 volume r2 is 0.5 + 0.25 = 0.75, which gives about 1.3302,
        // just above the minimum.
        const float r2 =
            (x * x + y * y) / static_cast<float>(side * side) + z * z / static_cast<float>(slices * slices);
        return 1.33f + 0.07f * std::exp(-8.0f * r2);
    });
}

/// An RI-gradient volume of the dimensions whose element i holds (i, value(i)), with the bounds.
inline framedata::RIGradVol gradientVolume(const std::array<int, 3>& dims, double bottom, double top,
                                           double minimumRi = 1.33, double maximumRi = 1.40)
{
    // Casting the first factor makes the whole product a size_t, so large dimensions do not
    // overflow an int.
    const std::size_t count = static_cast<std::size_t>(dims[0]) * dims[1] * dims[2];
    auto elements = std::make_unique<float2[]>(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The second component is half the index, so element 4 is (4, 2). An element thus reveals
        // its own position in a result.
        elements[i] = float2{static_cast<float>(i), 0.5f * static_cast<float>(i)};
    }
    // The same two bounds are given for both pairs that the record takes.
    const annotations::RIGradVol record(riRecord(dims[0], minimumRi, maximumRi), bottom, top, bottom, top);
    return framedata::RIGradVol(dims, std::move(elements), record);
}

// Both providers start without data. The first takes the RI volume, the second the fluorescence
// images.
inline processing::FrameProcessor::SourceProviders newProviders()
{
    return {std::make_shared<processing::DataProvider>(), std::make_shared<processing::DataProvider>()};
}

/// Runs the event loop until done() holds; false on time-out.
inline bool waitUntil(const std::function<bool()>& done)
{
    // Calls the two-argument overload from the test support library, so this is not a recursion.
    return zv::test::waitUntil(done, std::chrono::milliseconds(WAIT_MS));
}

/// Every test on a fresh GPU layer with the meta-types and the thread-pool scheduler.
class StainsManagerTest : public GpuFixture
{
protected:
    void SetUp() override
    {
        GpuFixture::SetUp();
        registerFrameStoreMetaTypes();
        registerAlgoChainMetaTypes();
        registerProcessingMetaTypes();
        processing::Scheduler::configure_scheduler<processing::ThreadPoolScheduler>();
    }

    void TearDown() override
    {
        // The order matters: the thread pool is replaced first, then the events already posted are
        // delivered while the GPU layer is still up. Otherwise a late result could reach the next
        // test or arrive after the base teardown.
        processing::Scheduler::configure_scheduler<processing::NonThreadedScheduler>();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        GpuFixture::TearDown();
    }
};

} // namespace zv::test
