// The page's "storage" object on real files: a .vol and an .xvol written as an acquisition writes
// them, segmentation files of the record store (one of a newer schema), and a fake viewer
// program in place of the acquisition application.

#include <webpanel/QJsonSerializer.h>
#include <webpanel/WebChannelHelper.h>
#include <webpanel/bridges/StorageBridge.h>

#include <storage/OpenedFilesCoordinator.h>
#include <storage/testing/AcquisitionWriter.h>
#include <storage/testing/DispatchFixtures.h>
#include <storage/testing/XvolFixtures.h>
#include <storage/utils/FileSystem.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/vol_files/index/AcquisitionIndex.h>
#include <storage/vol_files/index/CalibQualitiesList.h>
#include <storage/vol_files/index/FramesContentMap.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <storage/xvol_files/index/AssayIndex.h>
#include <storage/xvol_files/index/VolMetaData.h>

#include <record_store/RecordStore.h>
#include <record_store/SegmentationStorage.h>
#include <record_store/SegmentationWriteTransaction.h>

#include <definitions/MicroscopeDescription.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/PauseInformation.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/algorithm/HardwareAutofocusSettings.h>
#include <foundation/DateTime.h>
#include <foundation/PathUtils.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitForFile.h>
#include <testsupport/WaitUntil.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QThread>
#include <QTimer>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/path.hpp>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zv::storage::OpenedFilesCoordinator;
using zv::storage::RecordStore;
using zv::webpanel::WebChannelHelper;
using zv::webpanel::widgets::StorageBridge;
using namespace std::chrono_literals;

constexpr int WAIT_MS = 30000;

/// B3 #0 in an area without grid scan; C5 #0 in an area of two grid positions.
const zv::Location& plainLocation()
{
    static const zv::Location location = zv::test::locationAt(1, 2, 0);
    return location;
}

const zv::Location& gridLocation()
{
    static const zv::Location location = zv::test::locationAt(2, 4, 0);
    return location;
}

void writeDatabase(const fs::path& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    char* error = nullptr;
    const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(result, SQLITE_OK) << message;
}

zv::AcquisitionSettings segSettings(int lastKnownCycle, int measurementNumber)
{
    zv::LocationList locations;
    locations.push_back(plainLocation());
    locations.push_back(gridLocation());
    return zv::AcquisitionSettings(std::chrono::duration<double>(2.0), measurementNumber, lastKnownCycle, "water",
                                   zv::RIType(1.33), false, "/elsewhere/other.xvol", locations, zv::WellPlate(), false,
                                   zv::acquisition::ParametrizedAreaList({zv::test::areaOf(1, 0, 2, 7, 1)}));
}

/// A segmentation with MIPs of both locations at cycles 0 and 1 (time points 2 s a cycle), whose
/// stored settings give lastKnownCycle, measurementNumber and calibrations at the listed cycles.
void writeSegmentation(const fs::path& path, int lastKnownCycle, int measurementNumber,
                       const std::vector<int>& calibratedCycles)
{
    RecordStore store(zv::storage::StorageType::Sqlite3);
    store.openSegmentation(path.string());
    {
        const auto writing = store.getCurrentSegmentation().writeTransaction();
        zv::storage::CalibQualitiesList calibrations;
        for (int cycle : calibratedCycles)
            calibrations.insertOrGet(cycle, plainLocation());
        zv::acquisition::PauseInformationList pauses;
        ASSERT_TRUE(writing->setAcquisitionMetadata(
            segSettings(lastKnownCycle, measurementNumber), calibrations, 0.2,
            boost::local_time::local_date_time(boost::posix_time::from_time_t(1700000000), nullptr), pauses));
        for (const zv::Location& location : {plainLocation(), gridLocation()})
            for (int cycle : {0, 1})
                writing->addMip(location, zv::CycleId(cycle),
                                zv::test::projection(location, -1, cycle, zv::test::Seconds(2.0 * cycle + 0.5)));
        ASSERT_TRUE(writing->commit());
    }
    store.closeCurrentSegmentation();
}

/// The files of the whole program, written once.
struct Fixtures
{
    zv::test::TemporaryDir dir;
    fs::path vol = dir / "single.vol";
    fs::path xvol = dir / "plate.xvol";
    fs::path seg = dir / "cells.seg";
    fs::path segCalibrated = dir / "calibrated.seg";
    fs::path segUncalibrated = dir / "uncalibrated.seg";
    fs::path newerSeg = dir / "newer.seg";
    fs::path textSeg = dir / "text.seg";
    fs::path capitalSeg = dir / "CELLS.SEG";
    fs::path textVol = dir / "text.vol";

    Fixtures()
    {
        zv::test::writeAcquisition(vol.string(), zv::test::volumeSeries(3));

        zv::test::AcquisitionPlan plate(zv::test::smallVolumes());
        plate.locations = {plainLocation(), gridLocation()};
        plate.areas = {zv::test::areaOf(1, 0, 1, 7, 1), zv::test::areaOf(2, 0, 2, 7, 2)};
        plate.timePoints = 2;
        plate.frames = [](const zv::Location& location) {
            std::vector<zv::test::DispatchedFrame> frames;
            const std::vector<int> tiles =
                location.well().x().value() == 1 ? std::vector<int>{-1} : std::vector<int>{0, 1};
            for (int cycle = 0; cycle < 2; ++cycle) {
                for (int tile : tiles)
                    frames.emplace_back(zv::test::volumeAt(location, tile, cycle));
            }
            frames.emplace_back(zv::test::fluoAt(location, tiles.front(), 0));
            return frames;
        };
        zv::test::writeAcquisition(xvol.string(), plate);

        writeSegmentation(seg, 4, 3, {0, 1});
        writeSegmentation(segCalibrated, -1, 3, {0, 2, 1});
        writeSegmentation(segUncalibrated, -1, 5, {});
        // A schema that no migration step starts from, written by a newer software.
        writeDatabase(newerSeg, "CREATE TABLE schema_version (version_number INTEGER, operation TEXT, "
                                "modified DATETIME, software_name TEXT, software_version TEXT);"
                                "INSERT INTO schema_version VALUES (12, 'creation', '2030-01-01', 'Kelvo', "
                                "'9.1.0.5');"
                                "CREATE TABLE future (id INTEGER);");
        std::ofstream(textSeg) << "this is not a database, only text that is long enough to be read";
        std::ofstream(textVol) << "this is not an archive, only text that is long enough to be read";
        fs::copy_file(seg, capitalSeg);
    }
};

const Fixtures& fixtures()
{
    // Destroyed at the program's exit, which removes the folder: CTest runs every case as a
    // program of its own, and each would otherwise leave a copy of these files behind.
    static const Fixtures files;
    return files;
}

QString q(const fs::path& path);

/// The page's text of a file the coordinator refused, with its reason.
QString cannotOpen(const fs::path& path, const QString& reason)
{
    return "The file " + q(path) + " cannot be opened: " + reason;
}

QString q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

/// The value of the named member of a property group in its JSON form.
QJsonValue child(const QJsonObject& group, const QString& name)
{
    for (const QJsonValue& element : group.value("value").toArray())
        if (element.toObject().value("name").toString() == name)
            return element.toObject().value("value");
    return {};
}

class StorageBridgeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fixtures();
        ASSERT_FALSE(HasFatalFailure());
        noteAnswers();
    }

    void TearDown() override
    {
        bridge.reset();
        records.closeCurrentSegmentation();
        if (coordinator.mode() != OpenedFilesCoordinator::Mode::NO_FILE)
            coordinator.close(true);
    }

    /// loadFile's one answer, and whether it left from a thread other than this one.
    struct Answer
    {
        bool success = false;
        QString message;
        bool fromWorker = false;
    };

    /// Every fileLoaded so far, noted on the thread that emitted it.
    void noteAnswers()
    {
        QThread* const main = QThread::currentThread();
        QObject::connect(
            bridge.get(), &StorageBridge::fileLoaded, bridge.get(),
            [this, main](bool success, const QString& message) {
                const std::lock_guard<std::mutex> lock(m_answersMutex);
                m_answers.push_back(Answer{success, message, QThread::currentThread() != main});
            },
            Qt::DirectConnection);
    }

    std::vector<Answer> answers() const
    {
        const std::lock_guard<std::mutex> lock(m_answersMutex);
        return m_answers;
    }

    std::optional<Answer> load(const fs::path& path) { return load(q(path)); }

    /// The answer to this call (the calls are answered in order).
    std::optional<Answer> load(const QString& path)
    {
        const std::size_t before = answers().size();
        bridge->loadFile(path);
        if (!zv::test::waitUntil([&] { return answers().size() > before; }, std::chrono::milliseconds(WAIT_MS)))
            return std::nullopt;
        return answers().at(before);
    }

    zv::test::IsolatedSettings settings;
    std::unique_ptr<WebChannelHelper> channel = WebChannelHelper::create(0);
    OpenedFilesCoordinator coordinator;
    RecordStore records{zv::storage::StorageType::Sqlite3};
    std::unique_ptr<StorageBridge> bridge =
        std::make_unique<StorageBridge>(*channel, coordinator, records, zv::storage::FileSystem::instance());

private:
    mutable std::mutex m_answersMutex;
    std::vector<Answer> m_answers;
};

TEST_F(StorageBridgeTest, EveryLoadIsAnsweredOnceFromTheWorker)
{
    struct Case
    {
        const char* what;
        fs::path path;
        bool success;
        QString message; // "*" for the version text, "~" for storage's reason naming the file
        const char* logged;
    };
    const Fixtures& f = fixtures();
    const Case cases[] = {
        {"a segmentation of a newer software", f.newerSeg, false, "*", nullptr},
        {"a file that is no database", f.textSeg, false, "The .seg file seems corrupted: " + q(f.textSeg),
         "Could not load file: "},
        // The coordinator's refusals and failures answer with storage's own reason.
        {"SEG in capitals goes the coordinator's way", f.capitalSeg, false,
         cannotOpen(f.capitalSeg, "Unsupported file extension .SEG"), "Unsupported file extension"},
        {"a missing file", f.dir / "missing.xvol", false,
         cannotOpen(f.dir / "missing.xvol", "No file named " + q(f.dir / "missing.xvol")), "No file named"},
        {"a folder", f.dir.path(), false,
         cannotOpen(f.dir.path(), "No file named " + q(f.dir.path()) + ": it is not a file"), "it is not a file"},
        {"a .vol that is no archive", f.textVol, false, "~", nullptr},
        {"a .vol", f.vol, true, "", nullptr},
        {"a second file while one is open", f.xvol, false,
         cannotOpen(f.xvol, "Trying to open a file while there is already a currently opened file."),
         "Trying to open a file while there is already a currently opened file."},
    };
    std::size_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zv::test::LogCapture log;
        const std::optional<Answer> answer = load(c.path);
        ASSERT_TRUE(answer);
        ++expected;
        EXPECT_TRUE(answer->fromWorker);
        EXPECT_EQ(answer->success, c.success);
        if (c.message == "~") {
            // Storage's own reason after the page's words, naming the file again.
            const QString words = cannotOpen(c.path, "");
            EXPECT_TRUE(answer->message.startsWith(words)) << answer->message.toStdString();
            EXPECT_TRUE(answer->message.mid(words.size()).contains(q(c.path.filename())))
                << answer->message.toStdString();
        } else if (c.message == "*") {
            EXPECT_TRUE(answer->message.startsWith(
                "The .seg file cannot be opened because it has been created with a different version of Kelvo ("))
                << answer->message.toStdString();
        } else {
            EXPECT_EQ(answer->message, c.message);
        }
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        }
        // The tasks run one after the other: when this answer came, every earlier one had come,
        // and none came twice.
        EXPECT_EQ(answers().size(), expected);
    }
    EXPECT_FALSE(records.hasSegmentationOpen());
    EXPECT_EQ(coordinator.mode(), OpenedFilesCoordinator::Mode::VOL);
}

TEST_F(StorageBridgeTest, CoordinatorSignalsAreForwardedOnTheBridgesThread)
{
    QSignalSpy loaded(bridge.get(), &StorageBridge::fileLoaded);
    QSignalSpy requested(bridge.get(), &StorageBridge::fileLoadingRequested);
    std::optional<bool> onMainThread;
    QThread* const main = QThread::currentThread();
    QObject::connect(
        bridge.get(), &StorageBridge::fileLoadingRequested, bridge.get(),
        [&](const QString&) { onMainThread = QThread::currentThread() == main; }, Qt::DirectConnection);
    // As the system does when it opened a file itself, from a thread of its own.
    std::thread emitter([this] {
        emit coordinator.fileLoaded(true);
        emit coordinator.fileLoadingRequest(boost::filesystem::path("/data/run one.xvol"));
    });
    emitter.join();
    ASSERT_TRUE(zv::test::waitUntil([&] { return loaded.count() == 1 && requested.count() == 1; },
                                    std::chrono::milliseconds(WAIT_MS)));
    EXPECT_EQ(loaded.at(0).at(0).toBool(), true);
    EXPECT_EQ(loaded.at(0).at(1).toString(), QString());
    EXPECT_EQ(requested.at(0).at(0).toString(), "/data/run one.xvol");
    EXPECT_EQ(onMainThread, true);
}

TEST_F(StorageBridgeTest, AnOpenSegmentationAnswersTheMetadataOfTheAnalysis)
{
    const Fixtures& f = fixtures();
    ASSERT_TRUE(load(f.seg)->success);
    EXPECT_TRUE(records.hasSegmentationOpen());
    EXPECT_FALSE(bridge->hasOpenFile());
    EXPECT_EQ(bridge->filePath(), "");
    {
        zv::test::LogCapture log;
        EXPECT_EQ(bridge->setupMetadata(), QJsonObject());
        EXPECT_TRUE(log.contains("SetupMetadata is only available when an XVOL file is open", spdlog::level::err));
    }

    const QJsonObject metadata = bridge->acquisitionMetadata();
    EXPECT_EQ(metadata.size(), 7);
    for (const char* key : {"parametrized_areas", "locations", "mounting_medium_ri", "wellplate", "save_path",
                            "measurement_period", "gridscan_overlap"})
        EXPECT_TRUE(metadata.contains(key)) << key;
    // The file actually open, not the path the settings name.
    EXPECT_EQ(metadata.value("save_path").toObject().value("value").toString(), q(f.seg));
    EXPECT_DOUBLE_EQ(metadata.value("gridscan_overlap").toObject().value("value").toDouble(), 0.2);

    const QJsonArray images = bridge->allImages();
    ASSERT_EQ(images.size(), 4);
    for (const QJsonValue& image : images) {
        const QJsonArray row = image.toArray();
        ASSERT_EQ(row.size(), 4);
        EXPECT_EQ(row.at(2).toInt(), -1);
        EXPECT_EQ(row.at(3).toString(), "RI");
        EXPECT_TRUE(row.at(1).isObject());
    }
    EXPECT_FALSE(bridge->pauseList().isEmpty());
    EXPECT_FALSE(bridge->calibQualityMap().isEmpty());
    // The last cycle's planes were taken at 2.5 s.
    EXPECT_DOUBLE_EQ(bridge->totalAcquisitionDuration(), 2500.0);

    EXPECT_TRUE(bridge->closeSegmentation());
    EXPECT_FALSE(bridge->closeSegmentation());
}

TEST_F(StorageBridgeTest, LastAcquisitionCycleFallsBackFromTheSettingsToTheCalibrationsToTheMeasurements)
{
    struct Case
    {
        const char* what;
        fs::path path;
        int expected;
        bool warned;
    };
    const Fixtures& f = fixtures();
    const Case cases[] = {
        {"the stored last cycle", f.seg, 4, false},
        {"the largest calibrated cycle", f.segCalibrated, 2, false},
        {"no calibration: the measurement number minus one", f.segUncalibrated, 4, true},
        {"a .vol: its frame count minus one", f.vol, 2, false},
        {"an .xvol without a stored last cycle or calibration", f.xvol, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(load(c.path)->success);
        zv::test::LogCapture log;
        const int cycle = bridge->lastAcquisitionCycle();
        EXPECT_EQ(cycle, c.expected);
        EXPECT_EQ(log.contains("Calibration quality not available, returning the settings measurement numbers",
                               spdlog::level::warn),
                  c.warned);
        records.closeCurrentSegmentation();
        bridge->closeFile();
    }
    zv::test::LogCapture log;
    EXPECT_EQ(bridge->lastAcquisitionCycle(), 0);
}

TEST_F(StorageBridgeTest, AVolAnswersItsFramesItsOwnMetadataAndNoneOfAnXvol)
{
    ASSERT_TRUE(load(fixtures().vol)->success);
    EXPECT_TRUE(bridge->hasOpenFile());
    EXPECT_EQ(bridge->filePath(), q(fixtures().vol));
    EXPECT_TRUE(bridge->allDataReconstructed());
    zv::test::LogCapture log;
    // Its frames at 0, 2 and 4 s.
    EXPECT_DOUBLE_EQ(bridge->totalAcquisitionDuration(), 4000.0);
    EXPECT_FALSE(log.contains("No file opened"));
    // The version, date and microscope its own index keeps.
    const zv::storage::AcquisitionIndex& index = coordinator.mainVolFile().index();
    const QJsonObject metas = bridge->publicMetas();
    EXPECT_EQ(metas.value("sarnikVersion").toString().toStdString(), index.sarnikVersion().value());
    EXPECT_FALSE(metas.value("sarnikVersion").toString().isEmpty());
    EXPECT_EQ(metas.value("acquisitionDate").toString().toStdString(),
              zv::dateTimeToIsoString(index.acquisitionDate().value()));
    EXPECT_EQ(metas.value("microscopeSerial").toString(), "S-17");
    EXPECT_EQ(bridge->acquisitionSize(), 0.0f);
    // One row per frame, in the frames' order, each with its own time in milliseconds.
    const zv::storage::FramesContentMap frames = coordinator.mainVolFile().archive()->framesContent();
    ASSERT_EQ(frames.size(), 3u);
    const QJsonArray images = bridge->allImages();
    ASSERT_EQ(images.size(), 3);
    for (int position = 0; position < 3; ++position) {
        const QJsonArray row = images.at(position).toArray();
        ASSERT_EQ(row.size(), 5) << position;
        EXPECT_EQ(row.at(0).toInt(), position);
        EXPECT_EQ(row.at(1).toObject(), zv::webpanel::propertyToQJson(index.location()));
        EXPECT_EQ(row.at(2).toInt(), index.gridscanIndex().value());
        EXPECT_EQ(row.at(3).toString(), "RI");
        EXPECT_DOUBLE_EQ(row.at(4).toDouble(),
                         frames[static_cast<std::size_t>(position)].time().value().count() * 1000.0);
    }

    bridge->closeFile();
    EXPECT_FALSE(bridge->hasOpenFile());
    EXPECT_FALSE(bridge->allDataReconstructed());
    EXPECT_TRUE(log.contains("No xvol/vol file loaded", spdlog::level::err));
    EXPECT_EQ(bridge->acquisitionMetadata(), QJsonObject());
    EXPECT_TRUE(log.contains("AcquisitionMetadata is only available when an XVOL or SEG file is open"));
    EXPECT_EQ(bridge->pauseList(), QJsonObject());
    EXPECT_EQ(bridge->calibQualityMap(), QJsonObject());
}

TEST_F(StorageBridgeTest, AVolLastsFromItsFirstFrameToItsLastAndOneFrameSaysWhatAnXvolOfOneFrameSays)
{
    zv::test::TemporaryDir dir;
    // Volumes of these cycles (2 s a cycle), in a .vol or an .xvol of one location.
    const auto write = [](const fs::path& path, std::vector<int> cycles) {
        zv::test::AcquisitionPlan plan(zv::test::smallVolumes());
        if (path.extension() == ".xvol")
            plan.locations = {plainLocation()};
        plan.timePoints = *std::max_element(cycles.begin(), cycles.end()) + 1;
        plan.frames = [cycles](const zv::Location& location) {
            std::vector<zv::test::DispatchedFrame> frames;
            for (int cycle : cycles)
                frames.emplace_back(zv::test::volumeAt(location, -1, cycle));
            return frames;
        };
        zv::test::writeAcquisition(path.string(), plan);
    };
    const fs::path late = dir / "late.vol";
    const fs::path single = dir / "single frame.vol";
    const fs::path singleXvol = dir / "single frame.xvol";
    write(late, {3, 4, 5});
    write(single, {2});
    write(singleXvol, {2});

    ASSERT_TRUE(load(singleXvol)->success);
    const double xvolOfOneFrame = bridge->totalAcquisitionDuration();
    bridge->closeFile();
    EXPECT_DOUBLE_EQ(xvolOfOneFrame, 4000.0);
    const struct
    {
        const char* what;
        fs::path path;
        double expected;
    } cases[] = {
        // From 6 s to 10 s: the span, not the last frame's time.
        {"frames at 6, 8 and 10 s", late, 4000.0},
        {"one frame at 4 s, as the .xvol of that frame", single, xvolOfOneFrame},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(load(c.path)->success);
        zv::test::LogCapture log;
        EXPECT_DOUBLE_EQ(bridge->totalAcquisitionDuration(), c.expected);
        EXPECT_FALSE(log.contains("No file opened"));
        bridge->closeFile();
    }
}

TEST_F(StorageBridgeTest, AnXvolAnswersItsIndex)
{
    const Fixtures& f = fixtures();
    ASSERT_TRUE(load(f.xvol)->success);
    EXPECT_EQ(coordinator.mode(), OpenedFilesCoordinator::Mode::XVOL_READING);
    EXPECT_EQ(bridge->filePath(), q(f.xvol));
    EXPECT_EQ(child(bridge->setupMetadata(), "user_notes").isUndefined(), false);

    const QJsonObject metas = bridge->publicMetas();
    EXPECT_EQ(metas.size(), 3);
    EXPECT_EQ(metas.value("microscopeSerial").toString(), "S-17");
    EXPECT_TRUE(metas.value("sarnikVersion").isString());
    const QRegularExpression iso(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:?\d{2})?$)");
    EXPECT_TRUE(iso.match(metas.value("acquisitionDate").toString()).hasMatch())
        << metas.value("acquisitionDate").toString().toStdString();

    const QJsonObject metadata = bridge->acquisitionMetadata();
    EXPECT_EQ(metadata.size(), 7);
    EXPECT_EQ(metadata.value("save_path").toObject().value("value").toString(), q(f.xvol));

    const QJsonArray images = bridge->allImages();
    std::map<QString, int> contents;
    std::map<int, int> tiles;
    for (const QJsonValue& image : images) {
        const QJsonArray row = image.toArray();
        ASSERT_EQ(row.size(), 4);
        ++contents[row.at(3).toString()];
        ++tiles[row.at(2).toInt()];
    }
    EXPECT_GT(contents["RI"], 0);
    EXPECT_EQ(contents.size(), 2u) << "RI and one fluorescence channel";
    EXPECT_GT(tiles[-1], 0);
    EXPECT_GT(tiles[1], 0);
    EXPECT_GT(bridge->totalAcquisitionDuration(), 0.0);
}

TEST_F(StorageBridgeTest, MigrationIsAskedOnlyForAFileThatExists)
{
    const Fixtures& f = fixtures();
    EXPECT_FALSE(bridge->shouldWarnForMigration(q(f.dir / "absent.seg")));
    EXPECT_FALSE(fs::exists(f.dir / "absent.seg"));
    EXPECT_FALSE(bridge->shouldWarnForMigration(q(f.seg)));
    // With a segmentation open the store refuses to look: logged, false.
    ASSERT_TRUE(load(f.segCalibrated)->success);
    zv::test::LogCapture log;
    EXPECT_FALSE(bridge->shouldWarnForMigration(q(f.seg)));
    EXPECT_TRUE(log.contains("Cannot Open two segmentations at a time"));
}

TEST_F(StorageBridgeTest, AvailableFileNamesCountUpAndFreeSpaceIsThatOfTheFolder)
{
    zv::test::TemporaryDir dir;
    dir.writeFile("run.xvol", "x");
    EXPECT_EQ(bridge->getAvailableFileName(q(dir / "run.xvol")), q(dir / "run (1).xvol"));
    dir.writeFile("run (2).xvol", "x");
    EXPECT_EQ(bridge->getAvailableFileName(q(dir / "run (2).xvol")), q(dir / "run (3).xvol"));
    EXPECT_EQ(bridge->getAvailableFileName(q(dir / "free.xvol")), q(dir / "free.xvol"));

    // Others write to the same volume meanwhile: the figures agree to within what they may write.
    const qint64 before = QStorageInfo(q(dir.path())).bytesAvailable();
    const qint64 space = bridge->spaceAvailableOnDiskForFile(q(dir / "not yet.xvol"));
    EXPECT_GT(space, 0);
    EXPECT_LT(std::llabs(space - before), 1LL << 30);
    EXPECT_EQ(bridge->spaceAvailableOnDiskForFile(q(dir / "no folder" / "a.xvol")), 0) << "no such folder";
}

/// The viewer is the fake program; what it records goes to a folder of the test.
class StorageViewerTest : public StorageBridgeTest
{
protected:
    void SetUp() override
    {
        StorageBridgeTest::SetUp();
        QSettings().setValue(StorageBridge::VIEWER_PROGRAM_KEY, QStringLiteral(ZV_FAKE_VIEWER));
    }

    struct Launch
    {
        QStringList arguments;
        QString token;
        qint64 pid = 0;
    };

    std::optional<Launch> launch(int n)
    {
        const std::optional<std::string> text = zv::test::waitForFile(records_ / ("launch-" + std::to_string(n)), 30s);
        if (!text)
            return std::nullopt;
        Launch result;
        for (const QString& line : QString::fromStdString(*text).split('\n', Qt::SkipEmptyParts)) {
            if (line.startsWith("token="))
                result.token = line.mid(6);
            else if (line.startsWith("pid="))
                result.pid = line.mid(4).toLongLong();
            else
                result.arguments << line;
        }
        return result;
    }

    std::string line(int launch, int n)
    {
        return zv::test::waitForFile(records_ / ("launch-" + std::to_string(launch) + "-line-" + std::to_string(n)),
                                     30s)
            .value_or("<none>");
    }

    bool exists(const std::string& name) const { return fs::exists(records_ / name); }

    /// Ends the viewer as a user or a crash would, and waits until the bridge has seen it end.
    void killViewer(qint64 pid)
    {
        auto* process = bridge->findChild<QProcess*>();
        ASSERT_NE(process, nullptr);
        QSignalSpy finished(process, &QProcess::finished);
        ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        ASSERT_TRUE(finished.count() > 0 || finished.wait(WAIT_MS));
    }

    /// The .vol of the location and grid position in the open .xvol.
    QString volOf(const zv::Location& location, int gridscanIndex)
    {
        const auto& archive = coordinator.mainXvolFile();
        const zv::storage::AssayIndex index = archive.index();
        for (const auto& vol : index.volMetaData())
            if (vol.location().well().x().value() == location.well().x().value()
                && vol.location().well().y().value() == location.well().y().value()
                && vol.gridscanIndex().value() == gridscanIndex)
                return q(fs::path((archive.path().parent_path() / vol.filename().value()).string()));
        return {};
    }

    zv::test::TemporaryDir recordFolder;
    fs::path records_ = recordFolder.path();
    zv::test::ScopedEnv recordEnv{"ZV_FAKE_VIEWER_DIR", records_.string()};
};

TEST_F(StorageViewerTest, TheViewerIsStartedAuthenticatedAndToldWhatToShow)
{
    ASSERT_TRUE(load(fixtures().xvol)->success);
    const QString plainVol = volOf(plainLocation(), -1);
    const QString tileVol = volOf(gridLocation(), 1);
    ASSERT_FALSE(plainVol.isEmpty());
    ASSERT_FALSE(tileVol.isEmpty());

    zv::test::LogCapture log;
    // Grid position 0 of an area without grid scan is its record of -1.
    ASSERT_TRUE(bridge->openVolFileInSarnik(1, 2, 0, 1234.5));
    const std::optional<Launch> first = launch(0);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->arguments.size(), 4);
    EXPECT_EQ(first->arguments.mid(0, 3), QStringList({"--zv=OFF", "--stage=OFF", "--disableUpdate"}));
    const QRegularExpression portOption(R"(^-p=([1-9][0-9]*)$)");
    const auto port = portOption.match(first->arguments.at(3));
    ASSERT_TRUE(port.hasMatch()) << first->arguments.at(3).toStdString();
    EXPECT_EQ(first->token.size(), 64);
    EXPECT_EQ(line(0, 0), "auth|" + first->token.toStdString());
    EXPECT_EQ(line(0, 1), "openVol|" + plainVol.toStdString() + "*1235");
    // The token is never logged.
    for (const auto& logged : log.lines())
        EXPECT_EQ(logged.text.find(first->token.toStdString()), std::string::npos) << logged.text;

    // The same file again: only the frame changes.
    ASSERT_TRUE(bridge->openVolFileInSarnik(1, 2, 0, 1234.4));
    EXPECT_EQ(line(0, 2), "setFrame|1234");
    // Another well and grid position: a new file.
    ASSERT_TRUE(bridge->openVolFileInSarnik(2, 4, 1, -2.5));
    EXPECT_EQ(line(0, 3), "openVol|" + tileVol.toStdString() + "*-3");

    // A position that has no .vol starts nothing and sends nothing.
    EXPECT_FALSE(bridge->openVolFileInSarnik(7, 7, 0, 10.0));
    EXPECT_TRUE(log.contains("no vol file corresponding to row=7,col=7@0", spdlog::level::err));
    EXPECT_FALSE(bridge->openVolFileInSarnik(2, 4, 5, 10.0));

    // After the viewer ended, the next call starts another on a new port, with "openVol" even
    // for the file shown before.
    killViewer(first->pid);
    ASSERT_TRUE(bridge->openVolFileInSarnik(2, 4, 1, 20.0));
    const std::optional<Launch> second = launch(1);
    ASSERT_TRUE(second);
    EXPECT_NE(second->arguments.at(3), first->arguments.at(3));
    EXPECT_NE(second->token, first->token);
    EXPECT_EQ(line(1, 0), "auth|" + second->token.toStdString());
    EXPECT_EQ(line(1, 1), "openVol|" + tileVol.toStdString() + "*20");

    EXPECT_TRUE(bridge->closeFileOpenInSarnik());
    EXPECT_FALSE(bridge->closeFileOpenInSarnik());
    EXPECT_NE(::kill(static_cast<pid_t>(second->pid), 0), 0) << "the viewer still runs";
}

// An open .vol is its one location: the viewer shows that file at the time asked, whatever well
// the row names.
TEST_F(StorageViewerTest, AnOpenVolIsShownItselfAtTheFramesTime)
{
    ASSERT_TRUE(load(fixtures().vol)->success);
    ASSERT_TRUE(bridge->openVolFileInSarnik(-1, -1, 0, 2000.0));
    const std::optional<Launch> first = launch(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(line(0, 0), "auth|" + first->token.toStdString());
    EXPECT_EQ(line(0, 1), "openVol|" + q(fixtures().vol).toStdString() + "*2000");
    ASSERT_TRUE(bridge->openVolFileInSarnik(-1, -1, 0, 4000.0));
    EXPECT_EQ(line(0, 2), "setFrame|4000");
    EXPECT_TRUE(bridge->closeFileOpenInSarnik());
}

TEST_F(StorageViewerTest, ARefusedConnectionGivesFalseAndTheNextCallStartsAfresh)
{
    ASSERT_TRUE(load(fixtures().xvol)->success);
    {
        zv::test::ScopedEnv refuse("ZV_FAKE_VIEWER_REFUSE", "1");
        EXPECT_FALSE(bridge->openVolFileInSarnik(1, 2, 0, 5.0));
        ASSERT_TRUE(launch(0));
        EXPECT_FALSE(bridge->closeFileOpenInSarnik()) << "no link was kept";
    }
    ASSERT_TRUE(bridge->openVolFileInSarnik(1, 2, 0, 5.0));
    const std::optional<Launch> second = launch(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(line(1, 0), "auth|" + second->token.toStdString());
    EXPECT_EQ(line(1, 1).rfind("openVol|", 0), 0u);
    EXPECT_TRUE(bridge->closeFileOpenInSarnik());
}

TEST_F(StorageViewerTest, TheViewersConsoleOutputIsNotPiledUpInTheApplication)
{
    ASSERT_TRUE(load(fixtures().xvol)->success);
    zv::test::ScopedEnv chatty("ZV_FAKE_VIEWER_CHATTY", "1");
    // The fake writes 1 MiB to its console before it listens; the events that ran while the link
    // came up and the lines arrived would have gathered it in the process object.
    ASSERT_TRUE(bridge->openVolFileInSarnik(1, 2, 0, 5.0));
    ASSERT_TRUE(launch(0));
    EXPECT_EQ(line(0, 1).rfind("openVol|", 0), 0u);
    auto* process = bridge->findChild<QProcess*>();
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->bytesAvailable(), 0);
    EXPECT_TRUE(process->readAllStandardOutput().isEmpty());
    EXPECT_TRUE(bridge->closeFileOpenInSarnik());
}

TEST_F(StorageViewerTest, CallsThatArriveWhileTheViewerIsBeingConnectedAreRefused)
{
    ASSERT_TRUE(load(fixtures().xvol)->success);
    // The page's next calls are delivered by the events that run while the link comes up.
    std::optional<bool> opened;
    std::optional<bool> closed;
    QTimer::singleShot(0, bridge.get(), [&] {
        opened = bridge->openVolFileInSarnik(2, 4, 1, 7.0);
        closed = bridge->closeFileOpenInSarnik();
    });
    ASSERT_TRUE(bridge->openVolFileInSarnik(1, 2, 0, 5.0));
    EXPECT_EQ(opened, false);
    EXPECT_EQ(closed, false);
    ASSERT_TRUE(launch(0));
    EXPECT_EQ(line(0, 1).rfind("openVol|", 0), 0u);
    // The link that was being built works, and only one viewer started.
    ASSERT_TRUE(bridge->openVolFileInSarnik(1, 2, 0, 6.0));
    EXPECT_EQ(line(0, 2), "setFrame|6");
    EXPECT_FALSE(exists("launch-1"));
    EXPECT_TRUE(bridge->closeFileOpenInSarnik());
}

TEST_F(StorageViewerTest, NothingStartsWithoutAnXvolOpenForReadingOrWithoutAProgram)
{
    zv::test::LogCapture log;
    EXPECT_FALSE(bridge->openVolFileInSarnik(1, 2, 0, 0.0));
    EXPECT_TRUE(log.contains("openVolFileInSarnik only works with a VOL or a finished XVOL open", spdlog::level::err));

    // An acquisition being written.
    zv::test::TemporaryDir dir;
    auto settings = zv::test::threeLocations(1);
    settings.savePath().setValue((dir / "writing.xvol").string());
    ASSERT_TRUE(coordinator.create(zv::MicroscopeDescription("ZV09", "S-17", "2.1", 4),
                                   zv::SetupMetadata(settings, "Set-up"), zv::test::xvolAlgorithm(),
                                   zv::HardwareAutofocusSettings()));
    ASSERT_EQ(coordinator.mode(), OpenedFilesCoordinator::Mode::XVOL_WRITING);
    EXPECT_FALSE(bridge->openVolFileInSarnik(1, 2, 0, 0.0));
    coordinator.close(true);
    EXPECT_FALSE(exists("launch-0"));

    // A program that cannot be started.
    ASSERT_TRUE(load(fixtures().xvol)->success);
    QSettings().setValue(StorageBridge::VIEWER_PROGRAM_KEY, q(dir / "no such program"));
    EXPECT_FALSE(bridge->openVolFileInSarnik(1, 2, 0, 0.0));
    EXPECT_FALSE(bridge->closeFileOpenInSarnik());
}

} // namespace
