/*
 * Checks that acquisition metadata written to a real database file comes back from it unchanged,
 * and where it is meant to differ. Helper functions build fixed sample values, a test stores them
 * through the statement group under test, and the result is read either with load or with plain
 * SQL on the file. Complex values are compared in serialized form. The fixture points the plate
 * catalogue at the folder beside the binary, because loading consults it for old plates. The tests
 * cover the single-row rule, a failed store, date handling, missing values and the plate upgrade.
 */
#include "AcquisitionFile.h"
#include "sqlite3/statement/AcquisitionMetadata.h"

#include <definitions/stage/WellplateCatalogue.h>
#include <foundation/ProcessUtils.h>
#include <testsupport/Expect.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <gtest/gtest.h>

#include <boost/date_time/local_time/local_time.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <cmath>
#include <string>

namespace zv::storage::statement {
namespace {

using test::AcquisitionFile;
using zv::test::expectLoggedThrow;

// The measurement number is the one part that varies, so it tells which store call a loaded row
// came from.
AcquisitionSettings settings(int measurementNumber)
{
    return AcquisitionSettings(AcquisitionSettings::Seconds(60), measurementNumber, 4, 1, "water", RIType(1.333), false,
                               FluoParametersList(), "/data/acquisitions/plate.xvol");
}

// Holds one entry, which lets a test tell this list from the empty one by its size.
CalibQualitiesList calibQualities()
{
    CalibQualitiesList list;
    list.insertOrGet(2, Location(WellAddress(1, 2, "B3"), Position(), 0, "location", "Location"));
    return list;
}

acquisition::PauseInformationList pauses()
{
    acquisition::PauseInformationList list;
    list.push_back(acquisition::PauseInformation(CycleId(3), acquisition::PauseInformation::Seconds(180),
                                                 acquisition::PauseInformation::Seconds(240), "medium change"));
    return list;
}

/// 2023-05-04 13:02:01.250 at +02:00.
boost::local_time::local_date_time plusTwoDate()
{
    const boost::local_time::time_zone_ptr plusTwo(new boost::local_time::posix_time_zone("CEST+02"));
    // Date and time are taken as local time in the zone, so the instant is 11:02:01.250 UTC. The
    // quarter second is there to be lost: the date column holds whole seconds.
    return boost::local_time::local_date_time(boost::gregorian::date(2023, 5, 4),
                                              boost::posix_time::time_duration(13, 2, 1)
                                                  + boost::posix_time::milliseconds(250),
                                              plusTwo, boost::local_time::local_date_time::NOT_DATE_TIME_ON_ERROR);
}

CoordinateSystem mountedCoordinates()
{
    return CoordinateSystem(CoordinateSystem::CayleyVector(0.001, 0, 0),
                            Position(Distance(0.1), Distance(0.05), Distance(0.002)), WellplateType::WP_6mm,
                            IncubatorType::NS);
}

/// The installed plate catalogue beside the test binary.
class AcquisitionMetadataTest : public ::testing::Test
{
protected:
    // The members below are already constructed when SetUp runs, so the folder is in place for
    // store and load but not for the constructors. The setting lives outside the fixture, which is
    // why TearDown clears it for later tests.
    void SetUp() override { tests::setTestingWellplatesFolder(system::binFolder() / "wellplates"); }
    void TearDown() override { tests::setTestingWellplatesFolder(boost::filesystem::path()); }

    AcquisitionFile m_file;
    // Must stay below m_file, whose connection it is built from. Members are destroyed in reverse
    // order, so this one goes before the connection does.
    AcquisitionMetadata m_metadata{m_file.db()};
};

TEST_F(AcquisitionMetadataTest, StoredMetadataLoadsBack)
{
    EXPECT_TRUE(m_metadata.store(settings(5), calibQualities(), 0.125, plusTwoDate(), pauses()));
    const AcquisitionMetadataEntry entry = m_metadata.load();
    EXPECT_EQ(entry.settings.measurementNumber().value(), 5);
    // Comparing the serialized bytes covers every serialized field at once, not just the
    // measurement number.
    EXPECT_EQ(propertyToByteArray(entry.settings), propertyToByteArray(settings(5)));
    EXPECT_EQ(propertyToByteArray(entry.calibQualities), propertyToByteArray(calibQualities()));
    EXPECT_EQ(entry.calibQualities.size(), 1u);
    // 0.125 has an exact binary form, so plain equality holds after the trip through the database.
    EXPECT_EQ(entry.gridscanOverlap, 0.125);
    EXPECT_EQ(propertyToByteArray(entry.pausesInfo), propertyToByteArray(pauses()));
    EXPECT_EQ(entry.pausesInfo.size(), 1u);
}

TEST_F(AcquisitionMetadataTest, StoringTwiceLeavesOneRowWithTheSecondValues)
{
    m_metadata.store(settings(5), calibQualities(), 0.125, plusTwoDate(), pauses());
    m_metadata.store(settings(7), CalibQualitiesList(), 0.25, plusTwoDate(), acquisition::PauseInformationList());
    // Two store calls leave one row with id 0: the second replaces the first instead of adding to
    // it. The shorter lists must replace the longer ones too, so nothing is merged.
    EXPECT_EQ(m_file.shell("SELECT id, gridscan_overlap FROM acquisition_metadata;"), "0|0.25\n");
    const AcquisitionMetadataEntry entry = m_metadata.load();
    EXPECT_EQ(entry.settings.measurementNumber().value(), 7);
    EXPECT_EQ(entry.calibQualities.size(), 0u);
    EXPECT_EQ(entry.pausesInfo.size(), 0u);
}

TEST_F(AcquisitionMetadataTest, NanOverlapFailsAndKeepsThePreviousRow)
{
    m_metadata.store(settings(5), calibQualities(), 0.125, plusTwoDate(), pauses());
    // The whole row is kept as text, so the comparison after the failure also catches a row that
    // was deleted or partly overwritten. SQLite treats a bound NaN as NULL, and store has to
    // report that rather than save it.
    const std::string before = m_file.shell("SELECT * FROM acquisition_metadata;");
    expectLoggedThrow<RuntimeError>(
        [&] { m_metadata.store(settings(9), calibQualities(), std::nan(""), plusTwoDate(), pauses()); },
        "Couldn't insert into acquisition_metadata");
    EXPECT_EQ(m_file.shell("SELECT * FROM acquisition_metadata;"), before);
    EXPECT_EQ(m_metadata.load().settings.measurementNumber().value(), 5);
}

TEST_F(AcquisitionMetadataTest, DateKeepsItsWallClockSecondsAndReadsBackInUtc)
{
    m_metadata.store(settings(5), calibQualities(), 0.125, plusTwoDate(), pauses());
    // The stored text has neither fraction nor offset. 13:02:01.250 at +02:00 becomes 13:02:01 and
    // loads as 13:02:01 UTC, so the wall clock reading is kept, not the instant.
    EXPECT_EQ(m_file.scalar("SELECT acquisition_date FROM acquisition_metadata;"), "2023-05-04 13:02:01");
    const boost::local_time::local_date_time date = m_metadata.load().acquisitionDate;
    EXPECT_EQ(date.local_time(),
              boost::posix_time::ptime(boost::gregorian::date(2023, 5, 4), boost::posix_time::time_duration(13, 2, 1)));
    EXPECT_EQ(date.utc_time(), date.local_time());
    ASSERT_TRUE(date.zone());
    EXPECT_EQ(date.zone()->std_zone_abbrev(), "UTC");
}

TEST_F(AcquisitionMetadataTest, NullPausesLoadAsAnEmptyList)
{
    m_metadata.store(settings(5), calibQualities(), 0.125, plusTwoDate(), pauses());
    // Plain SQL writes the NULL here, since store is given a list, even if an empty one.
    m_file.run("UPDATE acquisition_metadata SET pauses_info = NULL;");
    EXPECT_EQ(m_metadata.load().pausesInfo.size(), 0u);
}

TEST_F(AcquisitionMetadataTest, NoRowIsAFailure)
{
    // The migration creates the table without a row, and load throws on that instead of returning
    // default values.
    expectLoggedThrow<RuntimeError>([&] { m_metadata.load(); }, "Couldn't retrieve from acquisition_metadata");
}

TEST_F(AcquisitionMetadataTest, LegacyPlateIsUpgradedThroughTheCatalogueOnLoad)
{
    AcquisitionSettings legacy = settings(5);
    legacy.wellplate().wp_name().setValue("Four Dish Incubator");
    legacy.wellplate().coordinates() = mountedCoordinates();
    // Guards the premise: a plate that already had version 1 would make the check after loading
    // meaningless.
    ASSERT_EQ(legacy.wellplate().version(), 0);
    m_metadata.store(legacy, calibQualities(), 0.125, plusTwoDate(), pauses());

    const AcquisitionMetadataEntry entry = m_metadata.load();
    EXPECT_EQ(entry.settings.wellplate().version(), 1);
    EXPECT_EQ(entry.settings.wellplate().wp_name().value(), "4 Dish");
    // The upgrade changes name and version, but the coordinates remain those measured for this
    // acquisition and are not reset from the catalogue.
    EXPECT_EQ(entry.settings.wellplate().coordinates(), mountedCoordinates());
    // Loading does not write: the file keeps what was stored.
    EXPECT_NE(m_file.scalar("SELECT instr(acquisition_settings, 'Four Dish Incubator') FROM acquisition_metadata;"),
              "0");
}

TEST_F(AcquisitionMetadataTest, UnknownPlateStaysAsStored)
{
    AcquisitionSettings unknown = settings(5);
    unknown.wellplate().wp_name().setValue("Home-made holder");
    m_metadata.store(unknown, calibQualities(), 0.125, plusTwoDate(), pauses());
    // A plate the catalogue does not know is no error on load. Its name, version and coordinates
    // pass through untouched.
    EXPECT_EQ(propertyToByteArray(m_metadata.load().settings.wellplate()), propertyToByteArray(unknown.wellplate()));
}

} // namespace
} // namespace zv::storage::statement
