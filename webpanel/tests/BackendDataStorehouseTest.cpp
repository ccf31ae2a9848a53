// The page's acquisition set-ups kept by name, in the user's set-up folder (the test program's
// own user folders), read back through the storage library.

#include <webpanel/QJsonSerializer.h>
#include <webpanel/WebChannelHelper.h>
#include <webpanel/bridges/BackendDataStorehouse.h>

#include <storage/definitions/SetupMetadataIo.h>

#include <record_store/RecordStore.h>
#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/fluo/FluoChannel.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/sarnik/zv_paths.h>
#include <definitions/stage/WellPlate.h>
#include <properties/GroupProperty.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zv::webpanel::WebChannelHelper;
using zv::webpanel::widgets::BackendDataStorehouse;

constexpr double INSTRUMENT_OVERLAP = 0.1;

/// A set-up whose plate is of the current plate version.
zv::SetupMetadata setup(const std::string& name, const std::string& notes, double overlap = 0.3)
{
    zv::AcquisitionSettings settings(std::chrono::duration<double>(2.0), 3, -1, 1, "water", zv::RIType(1.33), false,
                                     zv::FluoParametersList(), "/data/run");
    settings.wellplate() =
        zv::WellPlate(zv::CoordinateSystem(), "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "mine", "", 2, 2, zv::Distance(1),
                      zv::Distance(0), zv::Distance(0), zv::Distance(0), zv::Position(), 0, 0, zv::Distance(0),
                      zv::Distance(0), zv::Distance(0), false, false);
    zv::SetupMetadata metadata(settings, name);
    metadata.userNotes().setValue(notes);
    metadata.gridscanOverlap().setValue(overlap);
    return metadata;
}

QJsonObject page(const zv::SetupMetadata& metadata)
{
    return zv::webpanel::propertyToQJson(metadata);
}

/// The value of the named member of a property group in its JSON form.
QJsonValue child(const QJsonObject& group, const QString& name)
{
    for (const QJsonValue& element : group.value("value").toArray())
        if (element.toObject().value("name").toString() == name)
            return element.toObject().value("value");
    return {};
}

class BackendDataStorehouseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const auto& entry : fs::directory_iterator(folder))
            fs::remove_all(entry.path());
    }

    std::set<std::string> files() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    std::set<QString> listed()
    {
        std::set<QString> names;
        for (const QJsonValue& entry : bridge.listAcquisitionSetupMetadatas())
            names.insert(entry.toObject().value("setupName").toString());
        return names;
    }

    /// The user folder as the application sets it up at start.
    static fs::path setUpFolder()
    {
        zv::setupStandardFolders(false);
        return fs::path(zv::getSetupMetadatasDirPath().string());
    }

    fs::path folder = setUpFolder();
    std::unique_ptr<WebChannelHelper> channel = WebChannelHelper::create(0);
    BackendDataStorehouse bridge{*channel, INSTRUMENT_OVERLAP};
};

TEST_F(BackendDataStorehouseTest, ASavedSetUpIsListedAndLoadedWithTheInstrumentsOverlap)
{
    zv::test::LogCapture log;
    EXPECT_EQ(bridge.listAcquisitionSetupMetadatas(), QJsonArray());
    EXPECT_EQ(bridge.loadAcquisitionSetupMetadata("Plate A"), QJsonObject());
    EXPECT_TRUE(log.contains("setup \"Plate A\" not found", spdlog::level::err));

    ASSERT_TRUE(bridge.saveAcquisitionSetupMetadata(page(setup("Plate A", "first notes", 0.3))));
    EXPECT_EQ(files(), std::set<std::string>{"Plate A.json"});
    // A file of another kind in the folder is no set-up.
    std::ofstream(folder / "notes.txt") << "not a set-up";

    const QJsonArray list = bridge.listAcquisitionSetupMetadatas();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.at(0).toObject(), (QJsonObject{{"setupName", "Plate A"}, {"userNotes", "first notes"}}));

    const QJsonObject loaded = bridge.loadAcquisitionSetupMetadata("Plate A");
    EXPECT_DOUBLE_EQ(child(loaded, "gridscan_overlap").toDouble(), INSTRUMENT_OVERLAP);
    EXPECT_EQ(child(loaded, "user_notes").toString(), "first notes");
    // Stored so on disk, not only in the answer.
    const auto stored = zv::storage::getSetupMetadataMap(folder.string(), 0.77);
    ASSERT_EQ(stored.count("Plate A"), 1u);
    const std::string text = zv::test::readFile(folder / "Plate A.json");
    EXPECT_NE(text.find("0.1"), std::string::npos);
    EXPECT_EQ(text.find("0.3"), std::string::npos);

    // The same name again replaces the set-up.
    ASSERT_TRUE(bridge.saveAcquisitionSetupMetadata(page(setup("Plate A", "second notes"))));
    EXPECT_EQ(child(bridge.loadAcquisitionSetupMetadata("Plate A"), "user_notes").toString(), "second notes");
    EXPECT_EQ(files(), (std::set<std::string>{"Plate A.json", "notes.txt"}));

    EXPECT_TRUE(bridge.deleteAcquisitionSetupMetadata("Plate A"));
    EXPECT_EQ(bridge.listAcquisitionSetupMetadatas(), QJsonArray());
}

TEST_F(BackendDataStorehouseTest, NamesThatAreNoPlainFileNameWriteAndRemoveNothing)
{
    ASSERT_TRUE(bridge.saveAcquisitionSetupMetadata(page(setup("kept", ""))));
    std::ofstream(folder / "b.json") << "{}";
    const auto before = files();
    for (const char* name : {"a/b", "a\\b", "c:d", "../kept", "..", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(bridge.saveAcquisitionSetupMetadata(page(setup(name, "x"))));
        EXPECT_FALSE(bridge.deleteAcquisitionSetupMetadata(name));
        EXPECT_EQ(files(), before);
    }
    EXPECT_FALSE(fs::exists(folder.parent_path() / "kept.json"));
    EXPECT_FALSE(fs::exists(folder.parent_path() / "b.json"));
    // A record that is no set-up.
    EXPECT_FALSE(bridge.saveAcquisitionSetupMetadata(QJsonObject{{"type", "nothing"}}));
    EXPECT_FALSE(bridge.deleteAcquisitionSetupMetadata("missing"));
    EXPECT_EQ(files(), before);
}

// The page tells the user why a save failed: the name's rule, or the system's own error text.
TEST_F(BackendDataStorehouseTest, AFailedSaveTellsWhyAndASaveThatSucceedsForgetsIt)
{
    const struct
    {
        const char* name;
        const char* why;
    } refused[] = {
        {"a/b", "a set-up name cannot hold \"/\", \"\\\" or \":\""},
        {"a\\b", "a set-up name cannot hold \"/\", \"\\\" or \":\""},
        {"c:d", "a set-up name cannot hold \"/\", \"\\\" or \":\""},
        {"..", "\"..\" names no file"},
        {"", "a set-up needs a name"},
        {"tab\there", "a set-up name cannot hold control characters"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(bridge.saveAcquisitionSetupMetadata(page(setup(row.name, "x"))));
        EXPECT_EQ(bridge.saveFailure().toStdString(), row.why);
        ASSERT_TRUE(bridge.saveAcquisitionSetupMetadata(page(setup("kept", ""))));
        EXPECT_EQ(bridge.saveFailure(), QString());
    }
    EXPECT_FALSE(bridge.saveAcquisitionSetupMetadata(QJsonObject{{"type", "nothing"}}));
    EXPECT_EQ(bridge.saveFailure(), "the page sent no set-up");

    // A folder where the set-up's file would go: the system's reason, as the write met it.
    fs::create_directory(folder / "Plate B.json");
    EXPECT_FALSE(bridge.saveAcquisitionSetupMetadata(page(setup("Plate B", ""))));
    EXPECT_NE(bridge.saveFailure().toStdString().find(std::strerror(EISDIR)), std::string::npos)
        << bridge.saveFailure().toStdString();
    fs::remove(folder / "Plate B.json");

    // No set-up folder at all.
    const fs::path aside = folder.string() + ".aside";
    fs::rename(folder, aside);
    std::ofstream(folder) << "a file where the folder was";
    EXPECT_FALSE(bridge.saveAcquisitionSetupMetadata(page(setup("Plate A", "new"))));
    EXPECT_EQ(bridge.saveFailure().toStdString(), "there is no folder " + folder.string());
    fs::remove(folder);
    fs::rename(aside, folder);
}

TEST_F(BackendDataStorehouseTest, TheCacheSeesOutsideChangesOnlyAfterASaveOrDelete)
{
    ASSERT_TRUE(bridge.saveAcquisitionSetupMetadata(page(setup("Plate A", ""))));
    EXPECT_EQ(listed(), std::set<QString>{"Plate A"});
    // Another program adds a set-up while the cache is valid.
    ASSERT_TRUE(zv::storage::saveSetupMetadata(setup("Outside", "theirs"), folder.string()));
    EXPECT_EQ(listed(), std::set<QString>{"Plate A"});
    EXPECT_EQ(bridge.loadAcquisitionSetupMetadata("Outside"), QJsonObject());
    // A failed delete invalidates the cache all the same.
    EXPECT_FALSE(bridge.deleteAcquisitionSetupMetadata("no such set-up"));
    EXPECT_EQ(listed(), (std::set<QString>{"Plate A", "Outside"}));
    EXPECT_EQ(child(bridge.loadAcquisitionSetupMetadata("Outside"), "user_notes").toString(), "theirs");
}

TEST_F(BackendDataStorehouseTest, AFailedWriteKeepsTheOldSetUpAndAnswersFalse)
{
    ASSERT_TRUE(bridge.saveAcquisitionSetupMetadata(page(setup("Plate A", "old"))));
    // The folder replaced by a file: nothing can be written there, not even by root.
    const fs::path aside = folder.string() + ".aside";
    fs::rename(folder, aside);
    std::ofstream(folder) << "a file where the folder was";
    zv::test::LogCapture log;
    EXPECT_FALSE(bridge.saveAcquisitionSetupMetadata(page(setup("Plate A", "new"))));
    // Unreadable folder: the page gets empty answers.
    EXPECT_EQ(bridge.listAcquisitionSetupMetadatas(), QJsonArray());
    EXPECT_EQ(bridge.loadAcquisitionSetupMetadata("Plate A"), QJsonObject());
    fs::remove(folder);
    fs::rename(aside, folder);
    EXPECT_EQ(child(bridge.loadAcquisitionSetupMetadata("Plate A"), "user_notes").toString(), "old");
}

} // namespace

TEST_F(BackendDataStorehouseTest, ANewSetUpIsReadableAndSavedUnderTheNameTheUserGivesIt)
{
    const QJsonObject fresh = bridge.newAcquisitionSetupMetadata();
    ASSERT_FALSE(fresh.isEmpty());
    EXPECT_TRUE(files().empty()) << "nothing is written until the user saves";
    const auto group = std::dynamic_pointer_cast<zv::GroupProperty>(zv::webpanel::propertyFromQJson(fresh));
    ASSERT_TRUE(group);
    zv::SetupMetadata read(*group);
    EXPECT_EQ(read.displayName(), "New set-up");
    EXPECT_DOUBLE_EQ(read.gridscanOverlap().value(), INSTRUMENT_OVERLAP);
    const zv::AcquisitionSettings& settings = read.acquisitionSettings();
    EXPECT_EQ(settings.measurementNumber().value(), 1);
    ASSERT_EQ(settings.areas().size(), 1u);
    EXPECT_EQ(settings.areas()[0].riFireEach().value(), 1);
    ASSERT_EQ(settings.areas()[0].fluoConfiguration().size(), 1u);
    const zv::FluoParameters dapi(zv::FluoChannel::DAPI, 1, zv::FluoParameters::Seconds(0.02), 1, 50,
                                  zv::DistanceMicrometres(0.0));
    EXPECT_EQ(settings.areas()[0].fluoConfiguration()[0].channel().value(), dapi.channel().value());

    read.setDisplayName("Mine");
    ASSERT_TRUE(bridge.saveAcquisitionSetupMetadata(page(read)));
    EXPECT_EQ(files(), std::set<std::string>{"Mine.json"});
    EXPECT_EQ(listed(), std::set<QString>{"Mine"});
}

TEST_F(BackendDataStorehouseTest, TheChannelTableIsTheNativeOneEntryForEntry)
{
    // One entry per channel in the table's order, each name, colour and record row that of the
    // same channel: an entry of another channel in one field would fail its conversions back.
    const QJsonArray channels = bridge.fluoChannels();
    const std::vector<zv::FluoChannel>& all = zv::getAllFluoChannels();
    ASSERT_EQ(static_cast<std::size_t>(channels.size()), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(zv::fluoChannelToString(all[i]));
        const QJsonObject entry = channels.at(static_cast<qsizetype>(i)).toObject();
        EXPECT_EQ(entry.keys(), (QStringList{"colour", "display", "recordRow", "stored"}));
        const std::string stored = entry.value("stored").toString().toStdString();
        const std::string display = entry.value("display").toString().toStdString();
        EXPECT_EQ(zv::fluoChannelFromString(stored), all[i]);
        EXPECT_EQ(zv::fluoChannelFromDisplayName(display), all[i]);
        EXPECT_EQ(entry.value("colour").toString().toStdString(), zv::fluoChannelColor(all[i]));
        ASSERT_TRUE(entry.value("recordRow").isDouble());
        EXPECT_EQ(entry.value("recordRow").toInteger(-1), zv::fluoChannelRecordRow(all[i]));
    }
    // As the page is shown them: FITC is the stored GFP, in record row 1.
    const QJsonObject fitc = channels.at(1).toObject();
    EXPECT_EQ(fitc.value("stored").toString(), "GFP");
    EXPECT_EQ(fitc.value("display").toString(), "FITC");
    EXPECT_EQ(fitc.value("colour").toString(), "#00FF00");
    EXPECT_EQ(fitc.value("recordRow").toInteger(-1), 1);
}

TEST_F(BackendDataStorehouseTest, EachChannelThePageIsGivenHasItsRowInANewSegmentationFile)
{
    // The page's table, the native one and the rows a new segmentation file is created with agree
    // for every channel: its record row is the file's row of its display name, and the record
    // store reads that row back as the channel the stored name names.
    zv::test::TemporaryDir files;
    zv::storage::RecordStore records{zv::storage::StorageType::Sqlite3};
    zv::storage::SegmentationStorage& storage = records.openSegmentation((files / "channels.seg").string());
    auto read = storage.readTransaction();
    const QJsonArray channels = bridge.fluoChannels();
    ASSERT_EQ(static_cast<std::size_t>(channels.size()), zv::getAllFluoChannels().size());
    for (const QJsonValue& value : channels) {
        const QJsonObject entry = value.toObject();
        SCOPED_TRACE(entry.value("display").toString().toStdString());
        const zv::FluoChannel channel = zv::fluoChannelFromString(entry.value("stored").toString().toStdString());
        EXPECT_EQ(read->getChannelId(channel).value(), entry.value("recordRow").toInteger(-1));
        const zv::FluoChannel atRow =
            read->getFluoChannel(zv::storage::ChannelId(entry.value("recordRow").toInteger(-1)));
        EXPECT_EQ(atRow, channel);
        EXPECT_EQ(zv::fluoChannelDisplayName(atRow), entry.value("display").toString().toStdString());
    }
    read.reset();
    EXPECT_TRUE(records.closeCurrentSegmentation());
}
