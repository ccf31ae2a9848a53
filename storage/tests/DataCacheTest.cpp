/*
 * Checks the cache that hands out the volume, holographic stack and fluorescence images of one
 * timepoint from a VolArchive and announces volumes and images through Qt signals. Tests write
 * frames with put(), make a DataCache for a time, then compare what it returns with how often it
 * signalled. A first successful read fills the cache, store() changes what it holds, and
 * invalidate() ends its use. The index's version and reconstruction settings decide whether planes
 * are cropped, so tests set them before a cache reads. A separate test covers the stamp that tells
 * a fluorescence page's scale.
 */
#include <storage/testing/VolArchiveFixtures.h>

#include <storage/StorageMetaTypes.h>
#include <storage/vol_files/VolArchive.h>
#include "vol_files/impl/DataCache.h"

#include "utils/FluoPageScale.h"

#include <framestore/FrameStoreMetaTypes.h>
#include <framestore/processing/FrameDataCropper.h>
#include <framestore/serialization/SerializeFormat.h>
#include <zvtools/Exception.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zv::storage::DataCache;
using zv::storage::VolArchive;
using Seconds = std::chrono::duration<double>;

/// An RI volume of 2 x 8 x 8 voxels whose value tells its column.
zv::framedata::RIVol squareVolume(Seconds time, float offset = 0.0f, bool failed = false)
{
    auto data = std::make_unique<float[]>(128);
    // i % 8 is the column, so a row runs from 1.330 in column 0 to 1.337 in column 7 (plus
    // offset). The first value of a cropped plane thus tells at which column the crop began.
    for (int i = 0; i < 128; ++i)
        data[i] = 1.33f + offset + 0.001f * static_cast<float>(i % 8);
    // failed only sets a flag in the annotations; the voxels are the same valid ones either way. A
    // cache that gives an empty volume for it must have gone by the flag.
    const zv::annotations::RIVol annot(
        zv::annotations::RIVol::VoxelSize(zv::Distance(1e-7), zv::Distance(1e-7), zv::Distance(2e-7)), 2, "water",
        zv::RIType(1.33), zv::RIType(1.33), zv::RIType(1.34), failed, false, 90, 100.0, zv::test::baseAt(time));
    return zv::framedata::RIVol({2, 8, 8}, std::move(data), annot);
}

class DataCacheTest : public ::testing::Test
{
protected:
    DataCacheTest() : m_archive(std::make_unique<VolArchive>((m_dir.path() / "acq").string()))
    {
        // The signals carry volumes and image maps as arguments, and QSignalSpy can only record
        // types known to Qt's meta-type system.
        zv::registerFrameStoreMetaTypes();
        zv::registerStorageMetaTypes();
        zv::test::createArchive(*m_archive);
        // A version whose planes are not cropped, so tests that never call setVersion see the full
        // 8 x 8.
        setVersion("1.7.2.0");
    }

    /// The index's version text, with target dimensions and apodization that crop 8 x 8 planes
    /// to 4 x 4.
    void setVersion(const std::string& version)
    {
        // A local copy: the edits reach the archive only through updateIndex below.
        zv::storage::AcquisitionIndex index = m_archive->index();
        index.sarnikVersion().setValue(version);
        index.reconstructionSettings().targetDims() = zv::ReconstructionSettings::TargetDimensions(8, 8, 2);
        // A quarter of 8 is 2 voxels off each side, leaving 8 - 2 - 2 = 4.
        index.reconstructionSettings().apodization().setValue(0.25);
        m_archive->updateIndex(index);
    }

    // The cache gets plain pointers to the archive and the lock, so it must not outlive the
    // fixture. Each test keeps it in a local, which goes first.
    std::unique_ptr<DataCache> cache(Seconds time)
    {
        return std::make_unique<DataCache>(time, m_archive.get(), &m_lock);
    }

    // Writes to the archive only; a cache that already exists is not told.
    void put(const zv::SerializableData& frame, const std::string& name = "")
    {
        m_archive->putFrameData(frame, false, SerializeFormat::TIFF, name);
    }

    // Members are built in this order and destroyed in reverse: the constructor needs m_dir for
    // the archive's path, and the archive goes before the directory that holds its files.
    zv::test::TemporaryDir m_dir;
    std::shared_mutex m_lock;
    std::unique_ptr<VolArchive> m_archive;
};

TEST_F(DataCacheTest, AFrameWithoutRiVolumeGivesAnEmptyOneAnnouncedOnceAndNotReadAgain)
{
    // Puts a frame at this time that has no RI volume.
    put(zv::test::holoStack(Seconds(1.0)));
    const auto data = cache(Seconds(1.0));
    QSignalSpy changed(data.get(), &DataCache::riVolChanged);
    // A null data() is how an empty volume shows.
    EXPECT_EQ(data->riVol().data(), nullptr);
    EXPECT_EQ(changed.count(), 1);
    // Written behind the cache's back. The empty result was kept, so the next read does not look
    // in the archive again and sends no second signal.
    put(squareVolume(Seconds(1.0)));
    EXPECT_EQ(data->riVol().data(), nullptr);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(DataCacheTest, AFailedReconstructionGivesAnEmptyVolume)
{
    put(squareVolume(Seconds(1.0), 0.0f, true));
    EXPECT_EQ(cache(Seconds(1.0))->riVol().data(), nullptr);
}

TEST_F(DataCacheTest, VolumesAreCroppedForTheArchiveVersionsThatNeedIt)
{
    struct Case
    {
        std::string version;
        std::array<int, 3> dims;
    };
    // The 1.7.1, 1.7.2 and 1.7.3 cases keep whole planes. The older and newer ones are cropped, as
    // is the one written with a leading v.
    const std::vector<Case> cases{{"1.7.2.0", {2, 8, 8}}, {"1.7.1.0", {2, 8, 8}}, {"1.7.3.9", {2, 8, 8}},
                                  {"1.6.0.0", {2, 4, 4}}, {"1.8.0.0", {2, 4, 4}}, {"1.7.4.0", {2, 4, 4}},
                                  {"v1.4.0", {2, 4, 4}}};
    put(squareVolume(Seconds(1.0)));
    const auto small = zv::test::fluoImage(Seconds(1.0), zv::FluoChannel::GFP);
    // The fixture's image lends only its annotations, which carry the time and channel; the page
    // itself is 8 x 8 to match the volume's planes.
    put(zv::framedata::FluoImage({8, 8}, std::make_unique<unsigned char[]>(64), small.annotations()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        setVersion(c.version);
        // A new cache for each version, since one that has read keeps its volume cropped for the
        // version before.
        const auto data = cache(Seconds(1.0));
        const auto volume = data->riVol();
        EXPECT_EQ(volume.dims(), c.dims);
        if (c.dims[2] == 4) {
            // Column 2 holds 1.332, so the crop took two columns off the left.
            EXPECT_FLOAT_EQ(volume.data()[0], 1.33f + 0.002f);
        }
        const auto image = data->fluoImages().value(zv::FluoChannel::GFP);
        // Images follow the volume's rows and columns, so both still cover the same field after a
        // crop.
        EXPECT_EQ(image.dims(), (std::array<int, 2>{c.dims[1], c.dims[2]}));
    }
}

/// A 32 x 32 page of channel whose pixels tell their row and column apart (no mirror, transpose
/// or scale of it gives the same picture).
zv::framedata::FluoImage widePage(Seconds time, zv::FluoChannel channel)
{
    // The largest sum is 31 * 7 + 31 * 31 / 4 = 217 + 240 = 457, which the cast wraps to 201.
    // Wrapping does no harm, as the pixels are only compared for equality.
    auto data = std::make_unique<unsigned char[]>(32 * 32);
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 32; ++c)
            data[r * 32 + c] = static_cast<unsigned char>(c * 7 + r * r / 4);
    const auto small = zv::test::fluoImage(time, channel);
    return zv::framedata::FluoImage({32, 32}, std::move(data), small.annotations());
}

// Copies the pixels out, so the result stays valid after the image is gone.
std::vector<unsigned char> pixelsOf(const zv::framedata::FluoImage& image)
{
    const std::size_t count = static_cast<std::size_t>(image.dims()[0]) * static_cast<std::size_t>(image.dims()[1]);
    return {image.data(), image.data() + count};
}

// A page wider than the volumes' field at a finer pixel (a voxel is 4 page pixels across and 2
// down here, the page 32 x 32 against volumes of 8 x 8) is given over the volumes' field, the
// volumes' own (whole, or cropped for the versions that crop them) as its stamp places it, when
// it is read and when it is stored; a page without the stamp, as older archives hold them, is
// given as before.
TEST_F(DataCacheTest, AStampedPageIsGivenOverTheVolumesField)
{
    // Across first, then down. The whole 8 x 8 field therefore spans 32 x 16 page pixels, and the
    // cropped 4 x 4 field spans 16 x 8.
    const std::array<double, 2> voxel{4.0, 2.0};
    const auto page = widePage(Seconds(1.0), zv::FluoChannel::GFP);
    put(squareVolume(Seconds(1.0)));
    // GFP carries the stamp and DAPI does not, so a single read shows both treatments side by
    // side.
    put(zv::storage::withVoxelInPagePixels(page, voxel));
    put(widePage(Seconds(1.0), zv::FluoChannel::DAPI));
    struct Case
    {
        std::string version;
        double rim;
        std::array<int, 2> field;
    };
    for (const Case& c : std::vector<Case>{{"1.7.2.0", 0.0, {8, 8}}, {"1.8.0.0", 0.25, {4, 4}}}) {
        SCOPED_TRACE(c.version);
        setVersion(c.version);
        // A rim of 0.25 takes 2 of the 8 voxels off each side, as the archive's apodization does;
        // 0.0 keeps them all.
        const zv::framedata::FrameDataCropper volumes({2, 8, 8}, c.rim);
        // Worked out straight from the page with the cropper, so it does not depend on the cache
        // under test.
        const std::vector<unsigned char> expected = pixelsOf(volumes.cropField(page, voxel));
        const auto data = cache(Seconds(1.0));
        const zv::FluoImagesMap read = data->fluoImages();
        const auto stamped = read.value(zv::FluoChannel::GFP);
        EXPECT_EQ(stamped.dims(), c.field);
        EXPECT_EQ(pixelsOf(stamped), expected);
        // Not the page's corner at the volumes' pixel, nor the page's middle at its own.
        EXPECT_NE(pixelsOf(stamped), pixelsOf(volumes.crop(page)));
        EXPECT_NE(pixelsOf(stamped), pixelsOf(volumes.cropField(page, {1.0, 1.0})));
        const auto plain = read.value(zv::FluoChannel::DAPI);
        // Without a stamp the page gets the plain crop for versions that crop, and comes back
        // whole at 32 x 32 for the others.
        const auto before = c.rim > 0.0 ? volumes.crop(widePage(Seconds(1.0), zv::FluoChannel::DAPI))
                                        : widePage(Seconds(1.0), zv::FluoChannel::DAPI);
        EXPECT_EQ(plain.dims(), before.dims());
        EXPECT_EQ(pixelsOf(plain), pixelsOf(before));

        // widePage gives the same pixels for any channel, so what was expected of GFP holds for
        // RFP too.
        auto rfp = zv::storage::withVoxelInPagePixels(widePage(Seconds(1.0), zv::FluoChannel::RFP), voxel);
        put(rfp);
        // This cache has already read its images, so RFP has to come in through store(), which
        // must place it by its stamp just as a read does.
        data->store(rfp);
        EXPECT_EQ(pixelsOf(data->fluoImages().value(zv::FluoChannel::RFP)), expected);
    }
}

// The stamp reads back only as two numbers a page's pixels can have (1e-6 to 65536); anything else
// is no stamp.
TEST(FluoPageScaleTest, AStampReadsBackOnlyAsTwoNumbersAPageCanHave)
{
    const auto page = zv::test::fluoImage(Seconds(1.0), zv::FluoChannel::GFP);
    // An unstamped page gives no value, not a default scale.
    EXPECT_FALSE(zv::storage::voxelInPagePixels(page));
    const auto stamped = zv::storage::withVoxelInPagePixels(page, {4.0, 2.0});
    ASSERT_TRUE(zv::storage::voxelInPagePixels(stamped));
    EXPECT_EQ(*zv::storage::voxelInPagePixels(stamped), (std::array<double, 2>{4.0, 2.0}));
    // Stamped again, the page holds the new stamp only; the page it was made from holds none.
    const auto again = zv::storage::withVoxelInPagePixels(stamped, {0.5, 0.25});
    EXPECT_EQ(*zv::storage::voxelInPagePixels(again), (std::array<double, 2>{0.5, 0.25}));
    // A second stamp replaces the first; if it were added beside it, the annotations would grow by
    // one.
    EXPECT_EQ(again.annotations().value().size(), stamped.annotations().value().size());
    EXPECT_FALSE(zv::storage::voxelInPagePixels(page));
    // Each pair has one number that cannot be a scale: zero, negative, not a number, infinite,
    // above 65536 or below 1e-6. Stamping accepts them all; it is the reading that refuses.
    for (const std::array<double, 2> absurd : {std::array<double, 2>{0.0, 2.0},
                                               {4.0, -1.0},
                                               {std::numeric_limits<double>::quiet_NaN(), 1.0},
                                               {1.0, std::numeric_limits<double>::infinity()},
                                               {1e300, 1.0},
                                               {1.0, 1e-9}}) {
        SCOPED_TRACE(absurd[0]);
        EXPECT_FALSE(zv::storage::voxelInPagePixels(zv::storage::withVoxelInPagePixels(page, absurd)));
    }
}

TEST_F(DataCacheTest, TwoImagesOfOneChannelGiveTheLaterOne)
{
    put(zv::test::fluoImage(Seconds(1.0), zv::FluoChannel::GFP), "first");
    auto later = zv::test::fluoImage(Seconds(1.0), zv::FluoChannel::GFP);
    // Marks the later image, so the test can tell which of the two GFP images was given.
    later.data()[0] = 222;
    put(later, "second");
    put(zv::test::fluoImage(Seconds(1.0), zv::FluoChannel::DAPI), "third");
    const auto data = cache(Seconds(1.0));
    QSignalSpy changed(data.get(), &DataCache::fluoImagesChanged);
    const zv::FluoImagesMap images = data->fluoImages();
    // Three stored images but two channels: the map holds one image per channel, and the second
    // GFP replaces the first.
    ASSERT_EQ(images.size(), 2);
    EXPECT_EQ(images.value(zv::FluoChannel::GFP).data()[0], 222);
    EXPECT_EQ(changed.count(), 1);
    // Answered from the cache, hence no further signal.
    data->fluoImages();
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(DataCacheTest, AnInvalidatedCacheRefusesEveryReadAndAnnouncesItOnce)
{
    put(squareVolume(Seconds(1.0)));
    const auto data = cache(Seconds(1.0));
    // Fills the cache first, so the refusal below covers a volume already held and not just a
    // fresh read.
    data->riVol();
    QSignalSpy closed(data.get(), &DataCache::archiveClosed);
    data->invalidate();
    EXPECT_FALSE(data->isValid());
    const std::string message = "Trying to access cache of an invalid storage";
    // The volume read is expected to fail with a LogicError and the other two with a RuntimeError,
    // all with the same text. Callers that catch by type depend on this difference.
    zv::test::expectLoggedThrow<zv::LogicError>([&] { data->riVol(); }, message);
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { data->holoStack(); }, message);
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { data->fluoImages(); }, message);
    data->invalidate();
    // markInvalid() returns false when the cache is already invalid. Neither this nor the second
    // invalidate() announces the closing again.
    EXPECT_FALSE(data->markInvalid());
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(DataCacheTest, StoredVolumesReplaceTheCachedOneAndAreAnnouncedAtOnce)
{
    put(squareVolume(Seconds(1.0)));
    const auto data = cache(Seconds(1.0));
    QSignalSpy volumes(data.get(), &DataCache::riVolChanged);
    QSignalSpy images(data.get(), &DataCache::fluoImagesChanged);
    // Storing a holographic stack touches neither volume nor images, so neither signal may fire.
    data->store(zv::test::holoStack(Seconds(1.0)));
    EXPECT_EQ(volumes.count() + images.count(), 0);

    // The offset sets it apart from the volume in the archive. It is never put there, so reading
    // it back proves that the cache answered.
    const auto stored = squareVolume(Seconds(1.0), 0.5f);
    data->store(stored);
    ASSERT_EQ(volumes.count(), 1);
    EXPECT_EQ(volumes.at(0).at(0).value<zv::framedata::RIVol>(), stored);
    EXPECT_EQ(data->riVol(), stored);
    // The store already announced this volume; reading it must not do so again.
    EXPECT_EQ(volumes.count(), 1);

    // A failed volume does not leave the old one in place: it replaces it with an empty one, and
    // that change is announced too.
    data->store(squareVolume(Seconds(1.0), 0.0f, true));
    ASSERT_EQ(volumes.count(), 2);
    EXPECT_EQ(volumes.at(1).at(0).value<zv::framedata::RIVol>().data(), nullptr);
}

TEST_F(DataCacheTest, AStoredImageJoinsTheChannelsTheArchiveHeldBefore)
{
    put(zv::test::fluoImage(Seconds(1.0), zv::FluoChannel::DAPI));
    const auto data = cache(Seconds(1.0));
    QSignalSpy images(data.get(), &DataCache::fluoImagesChanged);
    // The manager stores what it wrote: the archive holds the new image too.
    const auto gfp = zv::test::fluoImage(Seconds(1.0), zv::FluoChannel::GFP);
    put(gfp);
    // Nothing has been read yet, so the store must bring in the archive's DAPI image before it
    // adds GFP. Otherwise the map would hold one channel and later reads would miss DAPI. Both
    // arrive in a single signal.
    data->store(gfp);
    ASSERT_EQ(images.count(), 1);
    EXPECT_EQ(images.at(0).at(0).value<zv::FluoImagesMap>().size(), 2);
    EXPECT_EQ(data->fluoImages().keys(), (QList<zv::FluoChannel>{zv::FluoChannel::DAPI, zv::FluoChannel::GFP}));

    auto rfp = zv::test::fluoImage(Seconds(1.0), zv::FluoChannel::RFP);
    // Not put in the archive this time, so the third channel can only come from the store.
    data->store(rfp);
    ASSERT_EQ(images.count(), 2);
    EXPECT_EQ(data->fluoImages().size(), 3);
}

TEST_F(DataCacheTest, PreloadReadsWhatItIsAskedFor)
{
    put(squareVolume(Seconds(1.0)));
    put(zv::test::fluoImage(Seconds(1.0), zv::FluoChannel::GFP));
    const auto data = cache(Seconds(1.0));
    QSignalSpy volumes(data.get(), &DataCache::riVolChanged);
    QSignalSpy images(data.get(), &DataCache::fluoImagesChanged);
    // With both flags off nothing is read, which shows as no signal; with both on, each kind is
    // read and announced once.
    data->preload(false, false);
    EXPECT_EQ(volumes.count() + images.count(), 0);
    data->preload(true, true);
    EXPECT_EQ(volumes.count(), 1);
    EXPECT_EQ(images.count(), 1);
}

TEST_F(DataCacheTest, AFailedReadIsNotKeptAsAnEmptyValue)
{
    put(squareVolume(Seconds(1.0)), "damaged");
    put(zv::test::holoStack(Seconds(1.0)), "stack");
    std::vector<fs::path> damaged;
    // The name passed to put() begins the file's name on disk, and rfind from position 0 is a test
    // for that prefix. This picks out the volume's file and leaves the stack's alone.
    for (const auto& entry : fs::recursive_directory_iterator(m_dir.path()))
        if (entry.is_regular_file() && entry.path().filename().string().rfind("damaged", 0) == 0)
            damaged.push_back(entry.path());
    // Stops the test if no file matched, as damaged[0] is used next.
    ASSERT_FALSE(damaged.empty());
    const std::string original = [&] {
        std::ifstream in(damaged[0], std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    for (const fs::path& path : damaged)
        std::ofstream(path, std::ios::binary | std::ios::trunc) << "not a tiff";

    const auto data = cache(Seconds(1.0));
    QSignalSpy volumes(data.get(), &DataCache::riVolChanged);
    EXPECT_THROW(data->riVol(), zv::Exception);
    // The second read must fail as well. Had the first failure been kept as an empty volume, this
    // call would return it and hide the damage.
    EXPECT_THROW(data->riVol(), zv::Exception);
    EXPECT_EQ(volumes.count(), 0);

    for (const fs::path& path : damaged)
        std::ofstream(path, std::ios::binary | std::ios::trunc) << original;
    // The same cache reads again once the bytes are back, and only this successful read is
    // announced.
    EXPECT_EQ(data->riVol().dims(), (std::array<int, 3>{2, 8, 8}));
    EXPECT_EQ(volumes.count(), 1);
}

} // namespace
