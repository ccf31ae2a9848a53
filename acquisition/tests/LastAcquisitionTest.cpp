#include <acquisition/LastAcquisition.h>

#include <testsupport/IsolatedSettings.h>

#include <QSettings>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace zv::acquisition {
namespace {

struct Record
{
    QVariant type;
    QVariant finished;
    QVariant file;
};

/// The stored keys, read through settings of their own.
Record stored()
{
    const QSettings settings;
    return {settings.value("acquisition/lastAcquisitionType"), settings.value("acquisition/lastAcquisitionFinished"),
            settings.value("acquisition/lastAcquisitionFile")};
}

TEST(LastAcquisitionTest, NothingRecordedReadsAsFinishedWithoutAFile)
{
    test::IsolatedSettings isolated;
    const LastAcquisition record;
    EXPECT_EQ(record.type(), LastAcquisition::OTHER);
    EXPECT_EQ(static_cast<int>(record.type()), 2);
    EXPECT_TRUE(record.properlyFinished());
    EXPECT_EQ(record.path(), QString());
}

TEST(LastAcquisitionTest, AFileIsRecordedUnfinishedUntilMarked)
{
    test::IsolatedSettings isolated;
    const QString xvol = "/data/run 1/experiment.xvol";
    {
        LastAcquisition record;
        record.setAcquisitionFile(xvol);
        EXPECT_EQ(record.type(), LastAcquisition::XVOL);
        EXPECT_FALSE(record.properlyFinished());
        EXPECT_EQ(record.path(), xvol);
    }
    EXPECT_EQ(stored().type.toString(), "zvk1");
    EXPECT_FALSE(stored().finished.toBool());
    EXPECT_EQ(stored().file.toString(), xvol);

    // The next process reads the record as the last one left it.
    LastAcquisition later;
    EXPECT_EQ(static_cast<int>(later.type()), 1);
    later.markAcquisitionFinished();
    EXPECT_TRUE(later.properlyFinished());
    EXPECT_EQ(later.type(), LastAcquisition::XVOL);
    EXPECT_EQ(later.path(), xvol);

    later.setAcquisitionFile("/data/one.vol");
    EXPECT_EQ(later.type(), LastAcquisition::VOL);
    EXPECT_EQ(stored().type.toString(), "sarnik");
}

TEST(LastAcquisitionTest, AnotherExtensionIsRefusedAndChangesNothing)
{
    test::IsolatedSettings isolated;
    LastAcquisition record;
    record.setAcquisitionFile("/data/kept.xvol");
    record.markAcquisitionFinished();
    for (const char* file : {"/data/upper.VOL", "/data/upper.XVOL", "/data/none", "/data/archive.vol.zip"}) {
        SCOPED_TRACE(file);
        try {
            record.setAcquisitionFile(file);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), "setAcquisitionFile only accepts files with .vol or .xvol extension");
        }
        EXPECT_EQ(stored().type.toString(), "zvk1");
        EXPECT_TRUE(stored().finished.toBool());
        EXPECT_EQ(stored().file.toString(), "/data/kept.xvol");
    }
}

TEST(LastAcquisitionTest, ResetClearsTheRecord)
{
    test::IsolatedSettings isolated;
    LastAcquisition record;
    record.setAcquisitionFile("/data/crashed.vol");
    LastAcquisition::resetFields();
    EXPECT_EQ(stored().type.toString(), "");
    EXPECT_TRUE(stored().type.isValid()) << "written as an empty text";
    EXPECT_TRUE(stored().finished.toBool());
    EXPECT_EQ(stored().file.toString(), "");
    EXPECT_EQ(record.type(), LastAcquisition::OTHER);
    EXPECT_TRUE(record.properlyFinished());
    EXPECT_EQ(record.path(), QString());
}

} // namespace
} // namespace zv::acquisition
