// The newer (metadata-set) index form read through the vol archive, from the fixture archive in
// tests/data: a folder and the same files zipped.

#include "MdsFixture.h"

#include <storage/vol_files/VolArchive.h>

#include <framestore/FrameKinds.h>
#include <framestore/annotations/FluoAnnotations.h>
#include <framestore/annotations/HoloStack.h>
#include <framestore/annotations/RIVol.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using zv::storage::VolArchive;
using Seconds = std::chrono::duration<double>;
namespace fs = std::filesystem;
namespace framedata = zv::framedata;

/// A copy of the fixture archive in a temporary folder, as a folder or as a zipped .vol file.
class MdsArchive : public ::testing::TestWithParam<bool>
{
protected:
    // The parameter picks the zipped file or the folder, and the tests see just m_path, so both
    // stores have to meet the same expectations. Working on a copy keeps the shared fixture out of
    // reach.
    void SetUp() override
    {
        if (GetParam()) {
            m_path = m_dir.path() / "acquisition.vol";
            fs::copy_file(zv::test::ZIPPED_MDS_FIXTURE, m_path);
        } else {
            m_path = zv::test::copyMdsFixture(m_dir.path() / "acquisition");
        }
    }

    zv::test::TemporaryDir m_dir;
    fs::path m_path;
};

// Reads the whole index without touching frame data. Paired fields hold different values, such as
// hologram dimensions 8 and 6 or the two camera pixel sizes, so swapped axes would fail.
TEST_P(MdsArchive, OpensWithItsSettingsFilesAndVersion)
{
    VolArchive archive(m_path.string());
    archive.open(zv::storage::READ_ONLY);
    EXPECT_TRUE(archive.isOpenInReadOnly());
    ASSERT_EQ(archive.frameCount(), 2U);
    const auto& index = archive.index();

    const auto& microscope = index.microscopeDescription();
    EXPECT_EQ(microscope.model().value(), "ZV09");
    EXPECT_EQ(microscope.serial().value(), "S-17");
    EXPECT_EQ(microscope.firmwareVersion().value(), "2.1.0");
    EXPECT_EQ(microscope.electronicsRevision().value(), 4);

    const auto& acquisition = index.acquisitionSettings();
    EXPECT_DOUBLE_EQ(acquisition.measurementPeriod().value().count(), 1.5);
    EXPECT_EQ(acquisition.measurementNumber().value(), 2);
    EXPECT_EQ(acquisition.lastKnownCycle().value(), 1);
    EXPECT_EQ(acquisition.mountingMediumName().value(), "water");
    EXPECT_DOUBLE_EQ(acquisition.mountingMediumRI().value().value, 1.33);
    EXPECT_TRUE(acquisition.forceCalibration().value());
    EXPECT_EQ(acquisition.savePath().value(), boost::filesystem::path("unknown"));
    // ASSERT rather than EXPECT, because the next lines index into the list and would read past
    // the end of an empty one.
    ASSERT_EQ(acquisition.areas().size(), 1U);
    EXPECT_EQ(acquisition.areas()[0].riFireEach().value(), 1);
    const auto& fluo = acquisition.areas()[0].fluoConfiguration();
    ASSERT_EQ(fluo.size(), 1U);
    EXPECT_EQ(fluo[0].channel().value(), "GFP");
    EXPECT_EQ(fluo[0].fireEach().value(), 2);
    EXPECT_DOUBLE_EQ(fluo[0].exposure().value().count(), 0.25);

    const auto& data = index.reconstructionData();
    EXPECT_EQ(data.hologramDimensions().x().value(), 8);
    EXPECT_EQ(data.hologramDimensions().y().value(), 6);
    EXPECT_DOUBLE_EQ(data.fourierFilter().x().value(), 10.0);
    EXPECT_DOUBLE_EQ(data.fourierFilter().radius().value(), 5.0);
    EXPECT_DOUBLE_EQ(data.wavelength().value().count(), 5.3e-7);
    EXPECT_DOUBLE_EQ(data.cameraPixelSize().width().value().count(), 5e-6);
    EXPECT_DOUBLE_EQ(data.cameraPixelSize().height().value().count(), 3.45e-6);
    EXPECT_DOUBLE_EQ(data.bandpass().coordJ().value(), 200.0);

    const auto& reconstruction = index.reconstructionSettings();
    EXPECT_EQ(reconstruction.targetDims().x().value(), 8);
    EXPECT_EQ(reconstruction.targetDims().z().value(), 4);
    EXPECT_DOUBLE_EQ(reconstruction.voxelDepth().value().count(), 1.5e-7);
    // Not stored: the defaults of the annotation vocabulary.
    EXPECT_DOUBLE_EQ(reconstruction.outlierMADMultiplicator().value(), 3.0);

    const auto& regularization = index.regularizationSettings();
    EXPECT_TRUE(regularization.enabled().value());
    EXPECT_EQ(regularization.maximumIterations().value(), 300);
    EXPECT_EQ(regularization.fourierWindowBottom().value(), -17);
    EXPECT_DOUBLE_EQ(regularization.fourierWindowRadius().value(), std::sqrt(2.0) * 256.0);
    EXPECT_DOUBLE_EQ(regularization.riBackground().value().value, 1.33);

    EXPECT_EQ(index.sarnikVersion().value(), "v1.4.0");
    // Compared in UTC, so the result does not depend on the time zone of the machine running the
    // test.
    EXPECT_EQ(boost::posix_time::to_iso_extended_string(index.acquisitionDate().value().utc_time()),
              "2021-03-04T07:06:07");

    ASSERT_EQ(index.files().size(), 1U);
    const auto& summary = index.files()[0];
    EXPECT_EQ(summary.frameDataType().value(), "postprocessing");
    EXPECT_EQ(summary.serializeFormat().value(), "json");
    EXPECT_EQ(summary.path().value(), "summary.json");
    EXPECT_EQ(summary.protocol(), zv::storage::AcquiredFile::RELATIVE);
    EXPECT_TRUE(summary.processed().value());
}

// Frames are looked up by time in seconds; with a period of 1.5 the two lie at 0.0 and 1.5. The
// record's type decides the class of its annotations, and dynamic_cast to a reference throws
// std::bad_cast for another class, so each cast is itself a check.
TEST_P(MdsArchive, FileRecordsCarryTheAnnotationsOfTheirType)
{
    VolArchive archive(m_path.string());
    archive.open(zv::storage::READ_ONLY);

    // Kept in a named variable because the references taken below point into it.
    const auto first = archive.frameIndex(Seconds(0.0));
    ASSERT_EQ(first.files().size(), 2U);
    const auto& holograms = dynamic_cast<const zv::annotations::HoloStack&>(first.files()[0].annotations());
    EXPECT_EQ(holograms.bandpass().displayName(), "BandPass");
    EXPECT_DOUBLE_EQ(holograms.bandpass().coordI().value(), 256.0);
    EXPECT_DOUBLE_EQ(holograms.bandpass().radius().value(), 170.0);
    // The frame stores no fixed annotations: its RI volume takes the acquisition's medium, and
    // what the record lacks is completed.
    const auto& ri = dynamic_cast<const zv::annotations::RIVol&>(first.files()[1].annotations());
    EXPECT_EQ(ri.mountingMediumName().value(), "water");
    EXPECT_DOUBLE_EQ(ri.mountingMediumRI().value().value, 1.33);
    EXPECT_TRUE(ri.hasQualityWarning().value());
    EXPECT_EQ(ri.unwrappedHologramCount().value(), 0);
    EXPECT_DOUBLE_EQ(ri.carrierWavesMeanRadius().value(), 0.0);
    EXPECT_EQ(ri.depth().value(), 96);
    EXPECT_DOUBLE_EQ(ri.voxelSize().width().value().count(), 1.5e-7);
    EXPECT_DOUBLE_EQ(ri.voxelSize().depth().value().count(), 2e-7);
    EXPECT_DOUBLE_EQ(ri.maxRIValue().value().value, 1.42);
    // The content summary has to agree with the records: the volume's quality warning appears as
    // reconstructionWarning.
    EXPECT_TRUE(archive.framesContent(Seconds(0.0)).hasHolograms().value());
    EXPECT_TRUE(archive.framesContent(Seconds(0.0)).reconstructionWarning().value());

    const auto second = archive.frameIndex(Seconds(1.5));
    ASSERT_EQ(second.files().size(), 2U);
    const auto& gfp = dynamic_cast<const zv::FluoAnnotations&>(second.files()[0].annotations());
    EXPECT_EQ(gfp.params().channel().value(), "GFP");
    EXPECT_DOUBLE_EQ(gfp.params().exposure().value().count(), 0.25);
    EXPECT_EQ(gfp.params().gain().value(), 10);
    EXPECT_EQ(gfp.params().intensity().value(), 30);
    EXPECT_DOUBLE_EQ(gfp.timepoint().value().count(), 1.5);
    const auto& stored = dynamic_cast<const zv::annotations::RIVol&>(second.files()[1].annotations());
    // Values stored in the record win over the acquisition's water at 1.33.
    EXPECT_EQ(stored.mountingMediumName().value(), "glycerol");
    EXPECT_DOUBLE_EQ(stored.mountingMediumRI().value().value, 1.5);
    EXPECT_FALSE(stored.hasQualityWarning().value());
    EXPECT_TRUE(stored.reconstructionFailed().value());
    EXPECT_EQ(stored.unwrappedHologramCount().value(), 87);
    EXPECT_DOUBLE_EQ(stored.timepoint().value().count(), 1.5);
    const auto& content = archive.framesContent(Seconds(1.5));
    ASSERT_EQ(content.fluoChannels().size(), 1U);
    EXPECT_EQ(content.fluoChannels()[0].value(), "GFP");
    // Failure and warning are separate flags: this volume failed but carries no quality warning.
    EXPECT_TRUE(content.reconstructionFailed().value());
    EXPECT_FALSE(content.reconstructionWarning().value());
}

// Follows the way from a time to decoded pixels; the template argument of frameData selects which
// of the frame's records are read.
TEST_P(MdsArchive, FramesReadBackThroughTheirRecords)
{
    VolArchive archive(m_path.string());
    archive.open(zv::storage::READ_ONLY);

    // The fixture's images hold their rows top down; a frame holds them bottom up.
    const auto volumes = archive.frameData<framedata::RIVol>(Seconds(0.0));
    ASSERT_EQ(volumes.size(), 1U);
    EXPECT_EQ(volumes[0].dims(), (framedata::RIVol::Dimensions{2, 8, 8}));
    // Index 0 is the first pixel of the bottom row, which is pixel 7 * 8 = 56 of the stored image,
    // hence 1.33 + 0.056. The slice is the slowest dimension: the second one starts 64 values
    // later, and its pixels are 0.1 higher.
    EXPECT_FLOAT_EQ(volumes[0].data()[0], 1.33f + 0.001f * 56);
    EXPECT_FLOAT_EQ(volumes[0].data()[64 + 1], 1.33f + 0.001f * 57 + 0.1f);

    const auto holograms = archive.frameData<framedata::HoloStack>(Seconds(0.0));
    ASSERT_EQ(holograms.size(), 1U);
    // Bottom row, column 5 is stored pixel 56 + 5 = 61, value 183. The second image starts at
    // index 64 and is 64 brighter: 168 + 64 = 232.
    EXPECT_EQ(holograms[0].data()[5], 61 * 3);
    EXPECT_EQ(holograms[0].data()[64], (56 * 3 + 64) % 256);

    const auto images = archive.frameData<framedata::FluoImage>(Seconds(1.5));
    ASSERT_EQ(images.size(), 1U);
    // Index 7 ends the bottom row, stored pixel 63; index 63 ends the top row, stored pixel 7.
    // Rows are flipped, columns are not.
    EXPECT_EQ(images[0].data()[7], 2 * 63);
    EXPECT_EQ(images[0].data()[63], 2 * 7);
    // A frame without fluorescence gives an empty result, not an error.
    EXPECT_EQ(archive.frameData<framedata::FluoImage>(Seconds(0.0)).size(), 0U);
}

// The name function labels the runs Folder and Zip, where gtest would otherwise number them.
INSTANTIATE_TEST_SUITE_P(Stores, MdsArchive, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Zip" : "Folder"; });

/// A folder copy of the fixture, changed before it is opened as a folder or zipped.
class ChangedMdsArchive : public ::testing::TestWithParam<bool>
{
protected:
    // Both variants start from a folder, since its JSON files can be edited in place; zipping
    // waits for prepared.
    void SetUp() override { m_source = zv::test::copyMdsFixture(m_dir.path() / "acquisition"); }

    /// The archive to open, with the changes made so far.
    fs::path prepared()
    {
        if (!GetParam())
            return m_source;
        const fs::path zipped = m_dir.path() / "acquisition.vol";
        // The target name is the same on each call, so a test that calls this twice relies on the
        // second zip taking the place of the first.
        zv::test::zipFolder(m_source, zipped);
        return zipped;
    }

    zv::test::TemporaryDir m_dir;
    fs::path m_source;
};

// A missing key without a default stops the open with an error naming it, unlike
// outlierMADMultiplicator above, which falls back to 3.0.
TEST_P(ChangedMdsArchive, AnAnnotationMissingWithoutDefaultFailsTheOpenAndWritesNothing)
{
    zv::test::editJson(m_source / "index.json", [](Json::Value& root) {
        Json::Value kept(Json::arrayValue);
        for (const auto& entry : root["annotations"]["fixed"])
            if (entry["k"].asString() != "measPeriod")
                kept.append(entry);
        root["annotations"]["fixed"] = kept;
    });
    const fs::path path = prepared();
    // Taken after the zip is written and before the open, and over the whole temporary folder, so
    // a file left beside the archive counts as a difference too.
    const auto before = zv::test::snapshot(m_dir.path());
    VolArchive archive(path.string());
    zv::test::expectLoggedThrow<zv::LogicError>([&] { archive.open(zv::storage::READ_ONLY); },
                                                "No matching type for key \"measPeriod\".");
    EXPECT_EQ(zv::test::snapshot(m_dir.path()), before);
}

TEST_P(ChangedMdsArchive, RecordPathsOutsideTheArchiveAreRefusedWhenRead)
{
    // A file beside the archive that a record tries to reach.
    const fs::path outside = m_dir.path() / "x";
    // The file really exists, so the failure cannot come from a missing target. The temporary
    // stream closes at the end of the statement, before any snapshot is taken.
    std::ofstream(outside) << "outside";
    for (const std::string& path : {std::string("tiff@./../x"), "tiff@file://" + outside.string()}) {
        SCOPED_TRACE(path);
        // Record 1 of the first frame is its RI volume. The second pass overwrites the same field,
        // so nothing has to be restored in between.
        zv::test::editJson(m_source / "0000000000" / "index.json",
                           [&](Json::Value& frame) { frame["files"][1]["path"] = path; });
        const fs::path opened = prepared();
        const auto before = zv::test::snapshot(m_dir.path());
        VolArchive archive(opened.string());
        // Opening succeeds with such a record; the path is refused when the frame is read.
        archive.open(zv::storage::READ_ONLY);
        zv::test::LogCapture log;
        const std::string message =
            zv::test::messageOf<zv::InvalidArgument>([&] { archive.frameData<framedata::RIVol>(Seconds(0.0)); });
        // rfind with position 0 can match at the start alone, which makes this a prefix test.
        EXPECT_EQ(message.rfind("Invalid file name ", 0), 0U) << message;
        // Closed before the comparison, so that anything written on closing would show, and before
        // the next pass zips to the same name.
        archive.close(false);
        EXPECT_EQ(zv::test::snapshot(m_dir.path()), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, ChangedMdsArchive, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Zip" : "Folder"; });

} // namespace
