#include <acquisition/CalibrationQualityForwarder.h>

#include <devices/CalibrationEvents.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>
#include <zvtools/ZVError.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zv::acquisition {
namespace {

using devices::calibration::CalibId;

struct Record
{
    int cycle;
    int quickId;
    int wellX;
    CalibrationQuality quality;
};

/// A location has no default value, so the spy's variant is read in place.
const Location& locationOf(const QList<QVariant>& arguments)
{
    EXPECT_EQ(arguments.at(1).metaType(), QMetaType::fromType<Location>());
    return *static_cast<const Location*>(arguments.at(1).constData());
}

Record recordOf(const QList<QVariant>& arguments)
{
    const Location& location = locationOf(arguments);
    return {arguments.at(0).toInt(), location.quickID(), location.well().x().value(),
            arguments.at(2).value<CalibrationQuality>()};
}

class CalibrationQualityForwarderTest : public ::testing::Test
{
protected:
    devices::CalibrationEvents m_events;
    CalibrationQualityForwarder m_forwarder{m_events, nullptr};
    QSignalSpy m_records{&m_forwarder, &CalibrationQualityForwarder::newCalibrationQuality};
};

TEST_F(CalibrationQualityForwarderTest, BeforeAnyLocationTheRecordCarriesThePlaceholder)
{
    emit m_events.calibrated(CalibId(3), CalibrationQuality::High);
    ASSERT_EQ(m_records.count(), 1);
    const Record record = recordOf(m_records.at(0));
    EXPECT_EQ(record.cycle, 0);
    EXPECT_EQ(record.wellX, 2147483647);
    EXPECT_EQ(locationOf(m_records.at(0)).well().y().value(), 2147483647);
    EXPECT_EQ(record.quality, CalibrationQuality::High);
}

TEST_F(CalibrationQualityForwarderTest, QualitiesAreTaggedWithTheCurrentLocationAndCycle)
{
    test::ScopedLogLevel trace("Acquisition", spdlog::level::trace);
    test::LogCapture log;
    const Location location(WellAddress(2, 5, ""), Position(), 1, "location", "Location");
    m_forwarder.setCurrentLocationAndCycle(location, 4);

    emit m_events.calibrated(CalibId(11), CalibrationQuality::Poor);
    emit m_events.calibrationError(MissingDiskSpace(2, 1)); // any error: its text is not used
    emit m_events.badCalibration();                         // not a record: the procedure's own handler deals with it
    m_forwarder.notifySkipping();
    m_forwarder.notifySkipping();

    ASSERT_EQ(m_records.count(), 4);
    const CalibrationQuality expected[] = {CalibrationQuality::Poor, CalibrationQuality::Bad, CalibrationQuality::Bad,
                                           CalibrationQuality::Bad};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Record record = recordOf(m_records.at(i));
        EXPECT_EQ(record.cycle, 4);
        EXPECT_EQ(record.quickId, location.quickID());
        EXPECT_EQ(record.quality, expected[i]);
    }
    const std::string well = location.well().str();
    EXPECT_TRUE(log.contains(" Calibrated; well: " + well + ", cycle: 4, id: 11, quality: POOR", spdlog::level::trace));
    EXPECT_TRUE(log.contains(" Calibration error; well: " + well + ", cycle: 4", spdlog::level::info));
    EXPECT_EQ(log.matching("Calibration error").size(), 1u) << "a skip logs nothing";
}

} // namespace
} // namespace zv::acquisition
