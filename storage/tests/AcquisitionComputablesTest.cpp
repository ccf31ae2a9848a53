/*
 * Tests a property group that computes values from an archive's frames on first request and keeps
 * them as its children. FakeArchive supplies the frame list and the RI files and counts requests
 * for the list, which shows whether a value was computed or taken from the cache. A computed value
 * stays until clear(), even if frames are added meanwhile, and the order of the children follows
 * the order in which values were first inserted. The computed group holds a pointer to the
 * archive, so the tests declare the archive first and it outlives the group. The last test runs
 * readers against a thread that appends and clears.
 */
#include <storage/vol_files/index/AcquisitionComputables.h>

#include <framestore/annotations/RIVol.h>
#include <testsupport/Expect.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using zv::storage::AcquiredFile;
using zv::storage::AcquisitionComputables;
using zv::storage::FrameDescription;
using zv::storage::FramesContentMap;
using Seconds = std::chrono::duration<double>;

/// The archive side of the computed values: a frame list and RI-volume files guarded by one
/// lock, as the archive engine keeps them.
class FakeArchive : public zv::storage::ComputablesSource
{
public:
    // Adds a frame and, if it has RI, a volume file under the same time. The voxel is twice as
    // deep as it is wide, so a mix-up of the axes would show: 1e-7 gives a depth of 2e-7.
    void addFrame(double seconds, bool hasRi, bool hasHolograms, const std::vector<std::string>& channels = {},
                  double minRi = 1.33, double maxRi = 1.40, double voxelMetres = 1e-7)
    {
        FrameDescription::FluoChannelList list;
        for (const auto& channel : channels)
            list.push_back(zv::SimpleProperty<std::string>(channel, "name", ""));
        const FrameDescription frame(hasRi, hasHolograms, list, false, false, Seconds(seconds));
        const zv::annotations::RIVol rivol(zv::annotations::RIVol::VoxelSize{zv::Distance(voxelMetres),
                                                                             zv::Distance(voxelMetres),
                                                                             zv::Distance(2 * voxelMetres)},
                                           96, "water", zv::RIType(1.33), zv::RIType(minRi), zv::RIType(maxRi), false,
                                           false, 1, 1.0, zv::annotations::Annotations(Seconds(seconds)));
        // Both inserts happen under one lock, so a reader cannot see a frame marked as having RI
        // before its file can be found. The frame and the volume are built earlier to keep the
        // locked part short.
        std::lock_guard lock(m_mutex);
        m_frames.push_back(frame);
        // emplace keeps the first entry for a repeated time, so callers need distinct times for RI
        // frames.
        if (hasRi)
            m_riFiles.emplace(seconds,
                              AcquiredFile("rivolume", "raw", "./volume.raw", AcquiredFile::RELATIVE, rivol, false));
    }

    // Counts requests for the frame list only; file lookups are not included. The counter is
    // atomic because it is read here without the lock.
    int requests() const { return m_requests; }

    FramesContentMap framesContentLocking() const override
    {
        std::lock_guard lock(m_mutex);
        ++m_requests;
        return m_frames;
    }

    AcquiredFile defaultFileLocking(zv::FrameDataType type, Seconds time) const override
    {
        std::lock_guard lock(m_mutex);
        EXPECT_EQ(type, zv::FrameDataType::RIVolume);
        // The lookup compares doubles exactly. It works because the caller is expected to pass
        // back the time stored in the frame, not one it has recalculated.
        const auto found = m_riFiles.find(time.count());
        if (found == m_riFiles.end())
            throw zv::LogicError("no file of type rivolume");
        return found->second;
    }

private:
    mutable std::mutex m_mutex;
    FramesContentMap m_frames;
    std::map<double, AcquiredFile> m_riFiles;
    mutable std::atomic<int> m_requests{0};
};

// Lists the children in stored order, so comparing the result checks which values were inserted
// and also when.
std::vector<std::string> keysOf(const zv::GroupProperty& group)
{
    std::vector<std::string> keys;
    for (const auto& child : group.value())
        keys.push_back(child->name());
    return keys;
}

std::vector<std::string> texts(const AcquisitionComputables::ChannelList& list)
{
    std::vector<std::string> result;
    for (const auto& item : list)
        result.push_back(item.value());
    return result;
}

std::vector<double> seconds(const AcquisitionComputables::TimeList& list)
{
    std::vector<double> result;
    for (const auto& item : list)
        result.push_back(item.value().count());
    return result;
}

TEST(AcquisitionComputablesTest, NoFramesGivesTheDefaults)
{
    FakeArchive archive;
    const AcquisitionComputables computables(&archive);
    EXPECT_TRUE(computables.is_valid());
    EXPECT_FALSE(computables.hasRi().value());
    EXPECT_TRUE(computables.pendingFrames().empty());
    EXPECT_TRUE(computables.availableChannels().empty());
    // With no RI volume the limits keep their starting values, 10 and -1. The minimum lies above
    // the maximum, so this pair cannot be mistaken for a measured range.
    EXPECT_DOUBLE_EQ(computables.globalRiMinimum().value().value, 10.0);
    EXPECT_DOUBLE_EQ(computables.globalRiMaximum().value().value, -1.0);
    zv::test::expectLoggedThrow<zv::LogicError>([&] { computables.voxelSize(); },
                                                "No voxel size: the acquisition has no RI volume");
    // voxel_size is absent because the request above threw; the other five appear in the order
    // they were asked for.
    EXPECT_EQ(keysOf(computables), (std::vector<std::string>{"has_ri", "pending_frames", "available_channels",
                                                             "global_ri_minimum", "global_ri_maximum"}));
}

// The four frames cover the combinations of RI and holograms. Only the one at 1.0 has holograms
// without RI, so it alone is pending. GFP occurs twice but is listed once, at its first position.
// The limits span both volumes: the minimum of 1.34 and 1.33 and the maximum of 1.41 and 1.45.
TEST(AcquisitionComputablesTest, ValuesFromTheFrames)
{
    FakeArchive archive;
    archive.addFrame(0.0, true, true, {"GFP"}, 1.34, 1.41, 1e-7);
    archive.addFrame(1.0, false, true, {"RFP", "GFP"});
    archive.addFrame(2.0, false, false, {"DAPI"});
    archive.addFrame(3.0, true, false, {}, 1.33, 1.45, 3e-7);
    const AcquisitionComputables computables(&archive);

    EXPECT_TRUE(computables.hasRi().value());
    EXPECT_EQ(seconds(computables.pendingFrames()), std::vector<double>{1.0});
    EXPECT_EQ(texts(computables.availableChannels()), (std::vector<std::string>{"GFP", "RFP", "DAPI"}));
    EXPECT_DOUBLE_EQ(computables.globalRiMinimum().value().value, 1.33);
    EXPECT_DOUBLE_EQ(computables.globalRiMaximum().value().value, 1.45);
    // The RI frames differ in voxel size, 1e-7 and 3e-7; the expected value is that of the first
    // one.
    const auto voxel = computables.voxelSize();
    EXPECT_EQ(voxel.name(), "voxel_size");
    EXPECT_DOUBLE_EQ(voxel.width().value().count(), 1e-7);
    EXPECT_DOUBLE_EQ(voxel.depth().value().count(), 2e-7);
}

TEST(AcquisitionComputablesTest, ValuesAreComputedOnceAndAskingForTheMaximumInsertsTheMinimumFirst)
{
    FakeArchive archive;
    archive.addFrame(0.0, true, false, {}, 1.35, 1.39);
    const AcquisitionComputables computables(&archive);
    EXPECT_DOUBLE_EQ(computables.globalRiMaximum().value().value, 1.39);
    EXPECT_EQ(keysOf(computables), (std::vector<std::string>{"global_ri_minimum", "global_ri_maximum"}));
    // Taken after the first request for the maximum, which computed both limits. The count must
    // then stay the same while either limit is read again.
    const int requests = archive.requests();
    EXPECT_DOUBLE_EQ(computables.globalRiMinimum().value().value, 1.35);
    EXPECT_DOUBLE_EQ(computables.globalRiMaximum().value().value, 1.39);
    EXPECT_EQ(archive.requests(), requests);
}

TEST(AcquisitionComputablesTest, ClearRecomputesFromTheCurrentFramesInTheNewRequestOrder)
{
    FakeArchive archive;
    archive.addFrame(0.0, false, true);
    AcquisitionComputables computables(&archive);
    EXPECT_FALSE(computables.hasRi().value());
    EXPECT_EQ(seconds(computables.pendingFrames()), std::vector<double>{0.0});

    archive.addFrame(1.5, true, false, {}, 1.30, 1.50);
    EXPECT_FALSE(computables.hasRi().value()); // cached until cleared
    computables.clear();
    EXPECT_TRUE(computables.value().empty());
    // The frame at 1.5 has RI and no holograms, so it does not become pending; only the first
    // frame is.
    EXPECT_EQ(seconds(computables.pendingFrames()), std::vector<double>{0.0});
    EXPECT_TRUE(computables.hasRi().value());
    // The order is now reversed compared with the first requests, since clear() removed the old
    // children and their positions with them.
    EXPECT_EQ(keysOf(computables), (std::vector<std::string>{"pending_frames", "has_ri"}));
}

TEST(AcquisitionComputablesTest, StoredValuesAreTrustedAndRetyped)
{
    FakeArchive first;
    first.addFrame(0.0, true, true, {"GFP"});
    first.addFrame(1.0, false, true);
    const AcquisitionComputables computed(&first);
    computed.availableChannels();
    computed.pendingFrames();
    // Asking for the voxel size also stores has_ri, which this test never requests before writing
    // the text yet reads back below.
    computed.voxelSize();
    computed.globalRiMinimum();
    const QByteArray text = zv::propertyToByteArray(computed);

    // An archive without frames would give other answers, no channels and no RI, so the
    // expectations below hold only if the stored values are used.
    FakeArchive empty;
    const auto group = std::dynamic_pointer_cast<zv::GroupProperty>(zv::byteArrayToProperty(text));
    ASSERT_TRUE(group);
    // Parsing yields a plain group; this constructor turns its children back into the typed values
    // that the accessors return.
    const AcquisitionComputables reread(*group, &empty);
    EXPECT_EQ(zv::propertyToByteArray(reread), text);
    EXPECT_EQ(texts(reread.availableChannels()), std::vector<std::string>{"GFP"});
    EXPECT_EQ(seconds(reread.pendingFrames()), std::vector<double>{1.0});
    EXPECT_TRUE(reread.hasRi().value());
    EXPECT_DOUBLE_EQ(reread.voxelSize().width().value().count(), 1e-7);
    // Not one value was computed again, not even to check it against the archive.
    EXPECT_EQ(empty.requests(), 0);
}

TEST(AcquisitionComputablesTest, AMissingRiFileReachesTheCallerAndNothingIsInserted)
{
    // A frame marked as holding RI without its file: the archive's error passes through.
    struct Broken : FakeArchive
    {
        // Overrides only the frame list. The inherited file lookup still searches the empty map of
        // FakeArchive and throws its LogicError.
        FramesContentMap framesContentLocking() const override
        {
            FramesContentMap frames;
            frames.push_back(
                FrameDescription(true, false, FrameDescription::FluoChannelList(), false, false, Seconds(4.0)));
            return frames;
        }
    } broken;
    const AcquisitionComputables brokenComputables(&broken);
    EXPECT_THROW(brokenComputables.globalRiMaximum(), zv::LogicError);
    EXPECT_THROW(brokenComputables.voxelSize(), zv::LogicError);
    // Neither failed request left a partial value behind. has_ri comes from the voxel size
    // request, which needs it first; the earlier test of the maximum shows that the limits do not
    // insert it.
    EXPECT_EQ(keysOf(brokenComputables), std::vector<std::string>{"has_ri"});
}

TEST(AcquisitionComputablesTest, WithoutAnArchiveAMissingValueIsALogicError)
{
    const AcquisitionComputables computables;
    EXPECT_FALSE(computables.is_valid());
    EXPECT_THROW(computables.hasRi(), zv::LogicError);
}

TEST(AcquisitionComputablesTest, CopiesAreDeepAndKeepTheArchive)
{
    FakeArchive archive;
    archive.addFrame(0.0, true, false);
    AcquisitionComputables computables(&archive);
    computables.hasRi();
    const AcquisitionComputables copy(computables);
    // Clearing the source after the copy shows that the copy has its own children, while
    // is_valid() shows that it still points to the archive.
    computables.clear();
    EXPECT_EQ(keysOf(copy), std::vector<std::string>{"has_ri"});
    EXPECT_TRUE(copy.is_valid());
    const auto cloned = std::dynamic_pointer_cast<AcquisitionComputables>(copy.clone());
    ASSERT_TRUE(cloned);
    EXPECT_EQ(keysOf(*cloned), std::vector<std::string>{"has_ri"});
}

// The user interface reads while the acquisition appends frames and clears the cache; run under
// ThreadSanitizer as well.
TEST(AcquisitionComputablesTest, ReadersWhileFramesAreAppendedAndTheCacheCleared)
{
    FakeArchive archive;
    AcquisitionComputables computables(&archive);
    constexpr int FRAMES = 200;
    // Atomic because the writer sets it while the reading loop polls it.
    std::atomic<bool> done{false};
    // Declared after everything it captures, so that leaving the test early joins the thread
    // before those objects are destroyed.
    std::jthread writer([&] {
        for (int i = 0; i < FRAMES; ++i) {
            // Even frames have RI, the channel names cycle through C0, C1 and C2, and the maximum
            // grows with i. Frame 4, for example, brings RI, channel C1 and a maximum of 1.3404.
            archive.addFrame(i, i % 2 == 0, true, {"C" + std::to_string(i % 3)}, 1.33, 1.34 + i * 1e-4);
            computables.clear();
        }
        done = true;
    });
    std::size_t lastChannels = 0;
    while (!done) {
        const auto channels = computables.availableChannels();
        EXPECT_LE(channels.size(), 3u);
        lastChannels = std::max(lastChannels, channels.size());
        computables.pendingFrames();
        // A clear between the two calls does no harm to this check: frames are never removed, so
        // once RI exists a recomputed maximum is at least the 1.34 of frame 0.
        if (computables.hasRi().value()) {
            EXPECT_GE(computables.globalRiMaximum().value().value, 1.34);
        }
    }
    writer.join();
    // The reading loop may have cached values from an incomplete list. Clearing after the join
    // makes the final checks use all 200 frames, even if the loop above never ran.
    computables.clear();
    EXPECT_EQ(computables.availableChannels().size(), 3u);
    EXPECT_EQ(computables.pendingFrames().size(), static_cast<std::size_t>(FRAMES / 2));
    // The last frame with RI is number 198, so the expected maximum is 1.34 + 0.0198 = 1.3598. The
    // 100 odd frames are the pending ones.
    EXPECT_NEAR(computables.globalRiMaximum().value().value, 1.34 + (FRAMES - 2) * 1e-4, 1e-9);
}

} // namespace
