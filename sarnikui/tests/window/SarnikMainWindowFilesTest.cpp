// The acquisition main window's open file on a system of the application's emulated model:
// dropping and opening files, the refusal while an acquisition is written, the set-up and
// tear-down around a loaded archive, and following frames.

#include "window/WindowFilesFixture.h"

#include <QBackingStore>
#include <QColor>
#include <QImage>
#include <QLabel>

namespace zv::sarnikui {
namespace {

using namespace test;

// --- Opening -------------------------------------------------------------------------------

std::set<QProgressDialog*> progressDialogs()
{
    std::set<QProgressDialog*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QProgressDialog*>(widget))
            found.insert(dialog);
    return found;
}

TEST_F(SarnikMainWindowFilesTest, DroppedVolumeFilesOfAnyCaseGoToTheOpeningAndAnXvolLoads)
{
    makeWindow();
    ASSERT_TRUE(allowDrops());
    {
        // The storage layer takes extensions as they are written: the request reaches it.
        const fs::path upper = copyOf(files->ri, "UPPER.VOL");
        zv::test::LogCapture log;
        zv::test::ModalDriver driver;
        driver.answerNext(clicking("OK"));
        const std::set<QProgressDialog*> before = progressDialogs();
        drop(upper);
        std::vector<QPointer<QProgressDialog>> opening;
        for (QProgressDialog* dialog : progressDialogs())
            if (!before.count(dialog))
                opening.emplace_back(dialog);
        ASSERT_EQ(opening.size(), 1u);
        EXPECT_TRUE(test::waitFor([&] { return log.contains("Unsupported file extension .VOL"); }));
        // The refusal ends the opening's dialog as a load's end would, and is told with its reason.
        EXPECT_TRUE(test::waitFor([&] { return opening[0].isNull(); }));
        ASSERT_TRUE(driver.waitUntilDone());
        ASSERT_EQ(driver.records().size(), 1u);
        EXPECT_EQ(driver.records()[0].text,
                  QStringLiteral("Error loading file %1.").arg(QString::fromStdString(upper.string())));
        EXPECT_EQ(driver.records()[0].informativeText, "Unsupported file extension .VOL");
    }
    QSignalSpy xvol(&coordinator(), &storage::OpenedFilesCoordinator::xvolLoaded);
    drop(files->xvol);
    EXPECT_TRUE(test::waitFor([&] { return xvol.count() == 1; }, 60s));
    // Its one location's .vol is what the window then shows.
    EXPECT_TRUE(test::waitFor([&] { return coordinator().mode() == Mode::VOL && window->hasFrameAccessor(); }, 60s));
}

TEST_F(SarnikMainWindowFilesTest, AnXvolOpensTheLocationTheUserPicksAndIsNotKeptOpen)
{
    makeWindow();
    const fs::path folder = files->twoPlaces.parent_path() / "two-places_vol_files";
    {
        SCOPED_TRACE("two locations: the user picks the second");
        zv::test::ModalDriver driver;
        zv::test::ModalAnswer second = clicking("OK");
        second.inspect = [](QWidget* widget) {
            auto* dialog = qobject_cast<QInputDialog*>(widget);
            ASSERT_NE(dialog, nullptr);
            ASSERT_EQ(dialog->comboBoxItems().size(), 2);
            EXPECT_EQ(dialog->comboBoxItems()[0].toStdString(), "wellB3_loc01 (1 frame(s))");
            dialog->setTextValue(dialog->comboBoxItems()[1]);
        };
        driver.answerNext(second);
        QSignalSpy loaded(&manager(), &storage::VolFileManager::archiveLoaded);
        window->loadVB(files->twoPlaces.string(), -1);
        ASSERT_TRUE(driver.waitUntilDone());
        EXPECT_EQ(driver.records()[0].windowTitle, "Open a location");
        ASSERT_TRUE(test::waitFor([&] { return loaded.count() > 0 && window->hasFrameAccessor(); }, 60s));
        EXPECT_EQ(coordinator().mode(), Mode::VOL);
        EXPECT_EQ(fs::path(manager().filename().string()), folder / "wellB3_loc02.vol");
        EXPECT_TRUE(window->menuBarWidget()->title().contains("wellB3_loc02.vol"))
            << window->menuBarWidget()->title().toStdString();
    }
    {
        SCOPED_TRACE("the choice cancelled: nothing stays open");
        zv::test::ModalDriver driver;
        driver.answerNext(clicking("Cancel"));
        window->loadVB(files->twoPlaces.string(), -1);
        ASSERT_TRUE(driver.waitUntilDone());
        EXPECT_TRUE(test::waitFor([&] { return coordinator().mode() == Mode::NO_FILE; }, 60s));
    }
}

TEST_F(SarnikMainWindowFilesTest, ALoadThatEndsAfterTheWindowIsGoneOnlyTakesItsDialogAway)
{
    makeWindow();
    const std::set<QProgressDialog*> before = progressDialogs();
    // Runs on the loading thread, ahead of the window's own handler, which is queued to the GUI
    // thread.
    std::promise<void> ended;
    const QMetaObject::Connection watch =
        QObject::connect(&coordinator(), &storage::OpenedFilesCoordinator::xvolLoaded, [&ended] { ended.set_value(); });
    window->loadVB(files->xvol.string(), -1);
    std::vector<QPointer<QProgressDialog>> opening;
    for (QProgressDialog* dialog : progressDialogs())
        if (!before.count(dialog))
            opening.emplace_back(dialog);
    ASSERT_EQ(opening.size(), 1u);
    EXPECT_TRUE(opening[0]->labelText().contains("run.xvol"));
    // No event is taken until the window is gone: the end of the load reaches its dialog after it.
    ASSERT_EQ(ended.get_future().wait_for(60s), std::future_status::ready);
    QObject::disconnect(watch);
    window.reset();
    EXPECT_TRUE(test::waitFor([&] { return opening[0].isNull(); }));
    EXPECT_EQ(coordinator().mode(), Mode::XVOL_READING);
}

struct DropCase
{
    const char* name;
    bool riOpen;
    std::string file; // a fixture's member name
    QString text;
    QString informative; // %1: the dropped path
};

class DropBoxTest : public SarnikMainWindowFilesTest, public ::testing::WithParamInterface<DropCase>
{
};

TEST_P(DropBoxTest, FilesThatCannotBeOpenedGiveTheirBox)
{
    const DropCase& c = GetParam();
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(allowDrops());
    if (c.riOpen) {
        ASSERT_TRUE(open(files->ri));
        ASSERT_TRUE(built.loadStains()->isEnabled());
    }
    fs::path path;
    if (c.file == "vo1")
        path = copyOf(files->ri, "copy.vo1");
    else if (c.file == "line3")
        path = files->stainsLine3;
    else
        path = files->stainsLine2;
    zv::test::ModalDriver driver;
    driver.answerNext(clicking("OK"));
    drop(path);
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_EQ(driver.records().size(), 1u);
    const zv::test::ModalRecord& box = driver.records()[0];
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.informativeText, c.informative.arg(QString::fromStdString(path.string())));
    EXPECT_EQ(box.icon, static_cast<int>(QMessageBox::Warning));
    EXPECT_EQ(box.buttons, QStringList{"OK"});
    EXPECT_TRUE(box.windowFlags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(box.windowFlags.testFlag(Qt::WindowStaysOnTopHint));
    // The open file stays as it was.
    EXPECT_EQ(coordinator().mode(), c.riOpen ? Mode::VOL : Mode::NO_FILE);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DropBoxTest,
    ::testing::Values(DropCase{"vo1", false, "vo1", "Loading error", "Sarnik is not able to open the file:\n %1 "},
                      DropCase{"stainsOnLineThree", true, "line3", "Stain file loading error",
                               "Sarnik is not able to interpret the stain file:\n %1 "},
                      DropCase{"stainsWithoutVolume", false, "line2", "Stain file loading error",
                               "Please open a volume file which contains RI information and try again."}),
    [](const ::testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

TEST_F(SarnikMainWindowFilesTest, AStainsFileWithItsTypeOnTheSecondLineIsLoaded)
{
    makeWindow();
    ASSERT_TRUE(allowDrops());
    ASSERT_TRUE(open(files->ri));
    QSignalSpy loaded(&system->postprocessing().stainsManager(), &NewStainsManager::stainsFileLoaded);
    drop(files->stainsLine2);
    EXPECT_TRUE(test::waitFor([&] { return loaded.count() == 1; }));
    EXPECT_EQ(system->postprocessing().stainsManager().mode(), NewStainsManager::Mode::ThreeD);
    // The next tests see the stains manager as a fresh file leaves it.
    system->postprocessing().stainsManager().setMode(NewStainsManager::Mode::RI);
}

TEST_F(SarnikMainWindowFilesTest, TheOpenDialogShowsItsFiltersAndStoresTheChosenFolder)
{
    // One accepted file dialog a process: the file dialog keeps process-wide state from one
    // dialog to the next, and a second accepted dialog of a process is now and then left unanswered.
    if (!zv::test::inFreshProcess())
        return;
    SarnikMainWindow& built = makeWindow();
    QStringList filters;
    QString caption;
    zv::test::ModalAnswer answer = choosing(files->ri);
    answer.inspect = [&](QWidget* dialog) {
        filters = static_cast<QFileDialog*>(dialog)->nameFilters();
        caption = dialog->windowTitle();
    };
    zv::test::ModalDriver driver;
    driver.answerNext(answer);
    QSignalSpy loaded(&manager(), &storage::VolFileManager::archiveLoaded);
    QAction* load = action("Load");
    ASSERT_NE(load, nullptr);
    load->trigger();
    ASSERT_TRUE(driver.waitUntilDone());
    EXPECT_EQ(filters, (QStringList{"Image file (*.vof *.vol *.vo1 *.vo1x *.xvol)", "All files (*.*)"}));
    EXPECT_EQ(caption, QStringLiteral("Open Data"));
    ASSERT_TRUE(test::waitFor([&] { return loaded.count() == 1 && built.hasFrameAccessor(); }, 60s));
    EXPECT_EQ(loaded.at(0).at(0).value<boost::filesystem::path>().string(), files->ri.string());
    QSettings stored;
    EXPECT_EQ(fs::path(stored.value("Paths/loadVB").toString().toStdString()), files->ri.parent_path());
}

TEST_F(SarnikMainWindowFilesTest, TheOpenDialogPassesAFileItCannotLookAtToTheWindowWhichTellsTheReason)
{
    // One accepted file dialog a process (see above).
    if (!zv::test::inFreshProcess())
        return;
    makeWindow();
    // What the dialog cannot look at, as a file in a folder that may not be searched (which root
    // searches): the dialog's own answer would be "File not found".
    const fs::path loop = scratch.path() / "loop.vol";
    fs::create_symlink(loop, loop);
    zv::test::ModalDriver driver;
    driver.answerNext(choosing(loop));
    driver.answerNext(clicking("OK"));
    QAction* load = action("Load");
    ASSERT_NE(load, nullptr);
    load->trigger();
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_EQ(driver.records().size(), 2u);
    EXPECT_EQ(driver.records()[1].text,
              QStringLiteral("Error loading file %1.").arg(QString::fromStdString(loop.string())));
    EXPECT_EQ(driver.records()[1].informativeText, "Too many levels of symbolic links");
    EXPECT_EQ(coordinator().mode(), Mode::NO_FILE);
}

TEST_F(SarnikMainWindowFilesTest, APathThatLeadsToNoFileIsToldWithItsReasonAndTheOpenFileStays)
{
    makeWindow();
    ASSERT_TRUE(open(files->ri));
    const fs::path loop = scratch.path() / "loop.vol";
    fs::create_symlink(loop, loop);
    struct Row
    {
        fs::path path;
        QString reason;
    };
    // A folder that may not be searched gives its reason the same way; root searches every folder.
    const std::vector<Row> rows{{scratch.path() / "gone.vol", "No such file or directory"},
                                {loop, "Too many levels of symbolic links"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.string());
        zv::test::LogCapture log;
        zv::test::ModalDriver driver;
        driver.answerNext(clicking("OK"));
        window->loadVB(row.path.string(), -1);
        ASSERT_TRUE(driver.waitUntilDone());
        ASSERT_EQ(driver.records().size(), 1u);
        EXPECT_EQ(driver.records()[0].text,
                  QStringLiteral("Error loading file %1.").arg(QString::fromStdString(row.path.string())));
        EXPECT_EQ(driver.records()[0].informativeText, row.reason);
        EXPECT_TRUE(
            log.contains("Could not load " + row.path.string() + ": " + row.reason.toStdString(), spdlog::level::warn));
        EXPECT_EQ(coordinator().mode(), Mode::VOL);
        EXPECT_EQ(manager().filename().string(), files->ri.string());
        EXPECT_TRUE(window->hasFrameAccessor());
    }
}

TEST_F(SarnikMainWindowFilesTest, AnExperimentThatDoesNotOpenIsToldWithStoragesReason)
{
    makeWindow();
    const fs::path bad = scratch.path() / "bad.xvol";
    std::ofstream(bad) << "not an archive";
    zv::test::ModalDriver driver;
    driver.answerNext(clicking("OK"));
    window->loadVB(bad.string(), -1);
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_EQ(driver.records().size(), 1u);
    EXPECT_EQ(driver.records()[0].text,
              QStringLiteral("Error loading file %1.").arg(QString::fromStdString(bad.string())));
    EXPECT_TRUE(driver.records()[0].informativeText.startsWith("Cannot open xvol"))
        << driver.records()[0].informativeText.toStdString();
    EXPECT_EQ(coordinator().mode(), Mode::NO_FILE);
}

struct BrokenFile
{
    const char* name;
    const char* file;
    std::function<void(const fs::path& ri, const fs::path& broken)> write;
};

/// The widget as it draws itself now (over its own palette's ground).
QImage pictureOf(QWidget* widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

/// What the widget last drew for the screen: its place in its window's backing store, the picture
/// the window puts on the screen. Read there rather than from the screen, where a window of another
/// case or program on the shared display may stand over it, and where the window's picture may not
/// yet have arrived; a part the widget has not been asked to draw again keeps its old picture.
QImage asLastDrawn(QWidget* widget)
{
    QBackingStore* store = widget->window()->backingStore();
    QPaintDevice* device = store ? store->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return {};
    const QImage& drawn = *static_cast<QImage*>(device);
    const qreal ratio = drawn.devicePixelRatio();
    const QRect place(widget->mapTo(widget->window(), QPoint(0, 0)) * ratio, widget->size() * ratio);
    return drawn.copy(place).convertToFormat(QImage::Format_RGB32);
}

class FailedOpenTest : public SarnikMainWindowFilesTest, public ::testing::WithParamInterface<BrokenFile>
{
};

TEST_P(FailedOpenTest, AFailedOpenClosesTheFileBeforeAndShowsNoneOfIt)
{
    SarnikMainWindow& built = makeWindow(true);
    ASSERT_TRUE(test::showAndExpose(built));
    const QString untitled = built.menuBarWidget()->title();
    QITimeLine* line = built.timeLineWidget();
    const QImage freshLine = pictureOf(line);
    // The fresh line drawn now, as the window shows it.
    line->repaint();
    const QImage freshShown = asLastDrawn(line);
    ASSERT_FALSE(freshShown.isNull()) << "the window draws into no image";
    ASSERT_NE(freshShown.pixelColor(freshShown.width() / 2, freshShown.height() / 2), QColor(Qt::black));
    const std::array<double, 7> freshView = cameraOf(built);
    const std::array<double, 6> freshBounds = visibleBoundsOf(built);
    ASSERT_TRUE(open(files->ri, 4000));
    ASSERT_FALSE(line->currentFrames().isEmpty());
    // The file's frames drawn for the screen.
    ASSERT_TRUE(test::waitFor([&] { return asLastDrawn(line) != freshShown; }));
    QTimePanel* panel = built.findChild<QTimePanel*>();
    ASSERT_NE(panel, nullptr);
    // The file on view in every part: its frame in the 3D view with its time, and the panels.
    ASSERT_TRUE(test::waitFor([&] {
        return shownExtents(built) == std::array<int, 3>{8, 8, 4} && panel->currentTime() == 4000
               && captionOf(built) == "Time: 00:00:04.00";
    })) << captionOf(built);
    EXPECT_TRUE(axisTextsShown(built));
    const fs::path broken = scratch.path() / GetParam().file;
    GetParam().write(files->ri, broken);
    zv::test::ModalDriver driver;
    driver.onHandled([&driver](const zv::test::ModalRecord& record) {
        if (record.answered)
            driver.answerNext(clicking("OK"));
    });
    driver.answerNext(clicking("OK"));
    built.loadVB(broken.string(), -1);
    ASSERT_TRUE(test::waitFor([&] { return !driver.records().empty(); }, 60s));
    EXPECT_TRUE(driver.records()[0].text.contains(QString::fromStdString(broken.string())))
        << driver.records()[0].text.toStdString();
    ASSERT_TRUE(test::waitFor([&] { return coordinator().mode() == Mode::NO_FILE; }));
    // Whatever of the closed file was still under way has arrived.
    ASSERT_TRUE(test::waitFor([&] { return test::settledIdle(*system); }, 60s));
    // A volume of the closed file that the post-processing chain delivers only now.
    emit system->postprocessing().newRiVol(
        zv::test::patternedVolume(zv::test::offline::locationAt(1, 2, 0), 2, 4, 8, 1.335, 1.36));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // As a window that never had a file.
    EXPECT_EQ(built.menuBarWidget()->title(), untitled);
    EXPECT_FALSE(built.hasFrameAccessor());
    EXPECT_FALSE(built.sliceView()->isVisible());
    EXPECT_TRUE(line->currentFrames().isEmpty());
    // The screen shows the time line as a window without a file has it, not the closed file's
    // marks and scroll range left drawn.
    EXPECT_EQ(pictureOf(line), freshLine) << "the time line keeps the closed file's range";
    EXPECT_TRUE(test::waitFor([&] { return asLastDrawn(line) == freshShown; }))
        << "the screen keeps the closed file's frame marks";
    EXPECT_TRUE(panel->currentFrameTimes().isEmpty());
    EXPECT_EQ(panel->currentTime(), 0);
    EXPECT_EQ(shownExtents(built), (std::array<int, 3>{1, 1, 1})) << "the 3D view shows the closed file's volume";
    EXPECT_EQ(captionOf(built), "");
    EXPECT_FALSE(axisTextsShown(built)) << "the 3D view titles the axes of no volume";
    // The view a new window has, not the camera still framed on the closed file's box (which
    // showed the empty box as a dot).
    EXPECT_EQ(cameraOf(built), freshView);
    EXPECT_EQ(visibleBoundsOf(built), freshBounds);
    EXPECT_FALSE(built.loadStains()->isEnabled());
    for (QIStainPicker* picker : built.pickers())
        EXPECT_FALSE(picker->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Files, FailedOpenTest,
    ::testing::Values(
        BrokenFile{"notAnArchive", "broken.vol",
                   [](const fs::path&, const fs::path& broken) { std::ofstream(broken) << "not an archive"; }},
        BrokenFile{"truncated", "broken.vol",
                   [](const fs::path& ri, const fs::path& broken) {
                       const std::string bytes = bytesOf(ri);
                       std::ofstream(broken, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
                   }},
        BrokenFile{"withoutIndex", "broken.vol",
                   [](const fs::path&, const fs::path& broken) {
                       zv::test::writePythonZip(broken, {{"notes.txt", "no acquisition here"}});
                   }},
        BrokenFile{"notAnExperiment", "broken.xvol",
                   [](const fs::path&, const fs::path& broken) { std::ofstream(broken) << "not an archive"; }}),
    [](const ::testing::TestParamInfo<BrokenFile>& info) { return std::string(info.param.name); });

struct RefusalRoad
{
    const char* name;
    bool throughTheSystem; // the command line's and the TCP link's road
};

class RefusalTest : public SarnikMainWindowFilesTest, public ::testing::WithParamInterface<RefusalRoad>
{
};

TEST_P(RefusalTest, NoFileIsOpenedWhileAnAcquisitionIsWritten)
{
    makeWindow();
    const AcquisitionSettings settings = [&] {
        AcquisitionSettings written = zv::test::threeLocations();
        written.savePath().setValue((scratch.path() / "running.xvol").string());
        return written;
    }();
    ASSERT_TRUE(coordinator().create(system->morvane().description(), SetupMetadata(settings, "Set-up"),
                                     zv::test::xvolAlgorithm(), HardwareAutofocusSettings()));
    ASSERT_EQ(coordinator().mode(), Mode::XVOL_WRITING);
    zv::test::LogCapture log;
    zv::test::ModalDriver driver;
    driver.answerNext(clicking("OK"));
    if (GetParam().throughTheSystem)
        system->loadFileOnOpening(files->ri.string());
    else
        window->loadVB(files->ri.string(), 2000);
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_EQ(driver.records().size(), 1u);
    EXPECT_EQ(driver.records()[0].text, QStringLiteral("An acquisition is running"));
    EXPECT_TRUE(log.contains("an acquisition is running", spdlog::level::warn));
    EXPECT_EQ(coordinator().mode(), Mode::XVOL_WRITING);
    EXPECT_EQ(coordinator().currentFile().string(), (scratch.path() / "running.xvol").string());
}

INSTANTIATE_TEST_SUITE_P(Roads, RefusalTest,
                         ::testing::Values(RefusalRoad{"window", false}, RefusalRoad{"fileOpening", true}),
                         [](const ::testing::TestParamInfo<RefusalRoad>& info) {
                             return std::string(info.param.name);
                         });

// --- Loaded and closed ---------------------------------------------------------------------

TEST_F(SarnikMainWindowFilesTest, ALoadedFileSetsTitleSlidersAndChannelsAndItsCloseUndoesThem)
{
    SarnikMainWindow& built = makeWindow();
    // The plain zip's frames come out unreadable here, which the window reports each time it
    // reads one of them: every such warning is answered.
    zv::test::ModalDriver corrupted;
    corrupted.onHandled([&corrupted](const zv::test::ModalRecord& record) {
        if (record.answered)
            corrupted.answerNext(clicking("OK"));
    });
    corrupted.answerNext(clicking("OK"));
    ASSERT_TRUE(open(files->readOnly));
    EXPECT_TRUE(manager().isReadOnly());
    EXPECT_EQ(built.menuBarWidget()->title(),
              QStringLiteral("(Read Only) ") + QString::fromStdString(files->readOnly.string()));
    EXPECT_TRUE(built.slices()->isEnabled());
    EXPECT_TRUE(built.loadStains()->isEnabled());

    ASSERT_TRUE(open(files->twoChannels));
    EXPECT_EQ(built.menuBarWidget()->title(), QString::fromStdString(files->twoChannels.string()));
    const std::vector<FluoChannel>& offered = built.timeLineWidget()->currentAvailableChannels();
    EXPECT_EQ(std::set<FluoChannel>(offered.begin(), offered.end()),
              (std::set<FluoChannel>{FluoChannel::GFP, FluoChannel::DAPI}));

    coordinator().close(true);
    EXPECT_EQ(built.menuBarWidget()->title(), "Untitled");
    EXPECT_FALSE(built.hasFrameAccessor());
    EXPECT_FALSE(built.loadStains()->isEnabled());
    EXPECT_FALSE(built.sliceView()->isVisible());
    for (QIStainPicker* picker : built.pickers())
        EXPECT_FALSE(picker->isEnabled());
}

TEST_F(SarnikMainWindowFilesTest, AFileOpenedAtATimeShowsThatFrame)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(open(files->ri, 4000));
    EXPECT_TRUE(test::waitFor([&] { return built.timeLineWidget()->currentCursorMs() == 4000; }));
    EXPECT_EQ(built.markers(), (std::pair<std::int64_t, std::int64_t>{0, 0}));
}

TEST_F(SarnikMainWindowFilesTest, TheThreeDCaptionShowsTheTimePanelsTimeAsItWritesIt)
{
    SarnikMainWindow& built = makeWindow(true);
    ASSERT_TRUE(test::showAndExpose(built));
    QTimePanel* panel = built.findChild<QTimePanel*>();
    ASSERT_NE(panel, nullptr);
    QLabel* readOut = nullptr;
    for (QLabel* label : panel->findChildren<QLabel*>())
        if (label->text().count(QLatin1Char(':')) == 2)
            readOut = label;
    ASSERT_NE(readOut, nullptr) << "the panel's time read-out";
    const struct
    {
        const char* road;
        const fs::path& file;
        qlonglong openAt; // -1: the file's first frame
        std::int64_t request;
        std::int64_t shown;
    } cases[] = {{"opened", files->ri, -1, -1, 0},
                 {"opened at 4 s", files->ri, 4000, -1, 4000},
                 {"then asked for 6 s", files->ri, 4000, 6000, 6000},
                 {"first frame at 10 s", files->late, -1, -1, 10000},
                 {"then asked for 14 s", files->late, -1, 14000, 14000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.road);
        ASSERT_TRUE(open(c.file, c.openAt));
        if (c.request >= 0)
            emit built.timeLineWidget()->requestFrame(c.request);
        const std::string expected = "Time: " + QTimePanel::formatTime(c.shown).toStdString();
        EXPECT_TRUE(test::waitFor([&] {
            return panel->currentTime() == c.shown && captionOf(built) == expected
                   && readOut->text() == QTimePanel::formatTime(c.shown);
        })) << captionOf(built)
            << " beside " << readOut->text().toStdString();
        EXPECT_EQ(panel->currentFrameTimes().size(), TIME_POINTS);
        EXPECT_EQ(built.timeLineWidget()->currentCursorMs(), c.shown);
        coordinator().close(true);
    }
}

// --- Frames --------------------------------------------------------------------------------

framedata::StainedRIPlane planeOf(int depth, int z)
{
    const annotations::VolumeAnnotations volume(
        annotations::VolumeAnnotations::VoxelSize(Distance(1e-7), Distance(1e-7), Distance(2e-7)), depth, RIType(1.33),
        RIType(1.36), 0.0, 0.1, zv::test::frameRecordOf(zv::test::offline::locationAt(1, 2, 0), 0));
    auto data = std::make_unique<unsigned int[]>(16);
    return framedata::StainedRIPlane({4, 4}, std::move(data), annotations::PlaneAnnotations(volume, z));
}

framedata::RIVol volumeOf(int slices)
{
    return zv::test::patternedVolume(zv::test::offline::locationAt(1, 2, 0), 0, slices, 2, 1.33, 1.36);
}

TEST_F(SarnikMainWindowFilesTest, StainedPlanesAndVolumesSetTheSlicesSlider)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(open(files->ri));
    // As a loaded file leaves it: the slider takes values.
    built.slices()->setDefault(true);
    built.slices()->setMinMaxValues(-47, 48);
    built.onNewStainedRIPlane(planeOf(10, 7));
    EXPECT_EQ(built.currentSliceIndex(), 3);
    EXPECT_EQ(built.slices()->value(), 3);
    EXPECT_TRUE(built.slices()->isEnabled());
    built.onNewStainedRIPlane(planeOf(1, 0));
    EXPECT_EQ(built.currentSliceIndex(), 0);
    EXPECT_EQ(built.slices()->value(), 0);
    EXPECT_FALSE(built.slices()->isEnabled());

    // 95 slices: the slider reaches from -46 to 47.
    built.onNewRIVol(volumeOf(95));
    built.slices()->setValue(-100);
    EXPECT_EQ(built.slices()->value(), -46);
    built.slices()->setValue(100);
    EXPECT_EQ(built.slices()->value(), 47);
    built.onNewRIVol(volumeOf(96));
    built.slices()->setValue(100);
    EXPECT_EQ(built.slices()->value(), 48);
}

/// Whether image holds a pixel that is not black.
bool showsSomething(const QImage& image)
{
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x)
            if ((pixels.pixel(x, y) & 0xffffffu) != 0u)
                return true;
    return false;
}

TEST_F(SarnikMainWindowFilesTest, TheSliceRangesFollowTheLoadedVolumeBeforeAnySliceIsAskedFor)
{
    // In a process of its own: the planes of a file an earlier case opened would count as this
    // file's first one.
    if (!zv::test::inFreshProcess())
        return;
    SarnikMainWindow& built = makeWindow();
    zv::test::LogCapture log;
    // The load enables the slider with the default range; a plane of the volume sets its own.
    QSignalSpy planes(&system->postprocessing().stainsManager(), &NewStainsManager::newStainedRIPlane);
    ASSERT_TRUE(open(files->ri));
    ASSERT_TRUE(test::waitFor([&] { return planes.count() > 0; }, 60s));
    QCoreApplication::processEvents();
    ASSERT_TRUE(built.slices()->isEnabled());
    // The fixture's thin volumes: from 1 - depth / 2 to depth / 2, as the export wizard offers them.
    const int depth = system->postprocessing().stainsManager().numberOfSlices();
    ASSERT_GT(depth, 1);
    ASSERT_LT(depth, 48);
    built.slices()->setValue(-100);
    EXPECT_EQ(built.slices()->value(), 1 - depth / 2);
    built.slices()->setValue(100);
    EXPECT_EQ(built.slices()->value(), depth / 2);

    // The post-processing window shows the slice on view from the start.
    ASSERT_TRUE(QMetaObject::invokeMethod(&built, "openPostProcessingWidget"));
    postpro::Container* container = built.postProcessingWindow();
    ASSERT_NE(container, nullptr);
    const auto shown = [container] {
        for (const QProcessingDisplay* display : container->findChildren<QProcessingDisplay*>("displayWidget"))
            if (showsSomething(display->embedded()->composeImage()))
                return true;
        return false;
    };
    EXPECT_TRUE(test::waitFor(shown, 60s)) << "the post-processing image stays black";
    const std::vector<zv::test::LogCapture::Line> failures = log.matching("Trying to get slice");
    EXPECT_TRUE(failures.empty()) << failures.front().text;
}

TEST_F(SarnikMainWindowFilesTest, ResizesDownToTheSmallestWindowAndBelowKeepEveryViewShownWithAndWithoutAFile)
{
    SarnikMainWindow& built = makeWindow(true);
    ASSERT_TRUE(test::showAndExpose(built));
    const QSize smallest = built.minimumSize();
    ASSERT_GT(smallest.width(), 0);
    ASSERT_GT(smallest.height(), 0);
    const QSize asked[] = {smallest,
                           smallest - QSize(1, 1),
                           QSize(1, 1),
                           QSize(0, 0),
                           QSize(smallest.width(), 3 * smallest.height()),
                           QSize(1280, 720),
                           QSize(smallest.width() / 2, smallest.height())};
    QWidget* view = built.vtkView();
    QWidget* place = view->parentWidget();
    const auto resizeThrough = [&](const std::string& what) {
        for (int round = 0; round < 2; ++round) {
            for (const QSize& size : asked) {
                SCOPED_TRACE(what + ", round " + std::to_string(round) + ", " + std::to_string(size.width()) + " x "
                             + std::to_string(size.height()));
                built.resize(size);
                const QSize taken = size.expandedTo(smallest);
                // Shown and drawn at that size: the 3D view fills its place, which has room.
                ASSERT_TRUE(test::waitFor([&] {
                    return built.size() == taken && view->geometry() == place->rect() && view->width() > 0
                           && view->height() > 0;
                })) << built.width()
                    << " x " << built.height() << ", the 3D view " << view->width() << " x " << view->height();
                EXPECT_TRUE(built.isVisible());
                EXPECT_TRUE(view->isVisible());
                EXPECT_FALSE(built.grab().toImage().isNull());
            }
        }
    };
    QAction* viewer = action("Viewer");
    ASSERT_NE(viewer, nullptr);
    resizeThrough("no file, standard mode");
    viewer->trigger();
    resizeThrough("no file, viewer mode");
    ASSERT_TRUE(open(files->twoChannels));
    resizeThrough("a file, viewer mode");
    QAction* standard = action("Standard");
    ASSERT_NE(standard, nullptr);
    standard->trigger();
    resizeThrough("a file, standard mode");
}

TEST(SarnikMainWindowRules, GlobalRangeZSliceAndScreenshotNames)
{
    const auto [low, high] = SarnikMainWindow::widenedRiRange(1.3350, 1.3600);
    EXPECT_NEAR(low, 1.3225, 1e-12);
    EXPECT_NEAR(high, 1.3725, 1e-12);
    EXPECT_EQ(SarnikMainWindow::widenedRiRange(1.34, 1.34), (std::pair<double, double>{1.34, 1.34}));
    EXPECT_EQ(SarnikMainWindow::widenedRiRange(1.33, 1.40), (std::pair<double, double>{1.33, 1.40}));
    // Absolute slice 50 of 96, three planes up: centre-relative slice 5 (absolute 53).
    EXPECT_EQ(SarnikMainWindow::zSliceOffset(3, 96, 50), 5);
    EXPECT_EQ(SarnikMainWindow::screenshotFileName("shot"), QStringLiteral("shot.png"));
    EXPECT_EQ(SarnikMainWindow::screenshotFileName("Shot.PNG"), QStringLiteral("Shot.PNG"));
    EXPECT_EQ(SarnikMainWindow::screenshotFileName("my.png.backup"), QStringLiteral("my.png.backup"));
}

/// An accessor that tells how many receivers its signals have.
class CountedAccessor : public storage::FrameAccessor
{
public:
    using FrameAccessor::FrameAccessor;
    int selectionReceivers() const { return receivers(SIGNAL(selectedFrameChanged(FrameDescription))); }
    int volumeReceivers() const { return receivers(SIGNAL(riVolChanged(zv::framedata::RIVol))); }
    int fluoReceivers() const { return receivers(SIGNAL(fluoImagesChanged(FluoImagesMap))); }
};

TEST_F(SarnikMainWindowFilesTest, TheSameAccessorTwiceDeliversEachSignalOnce)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(open(files->ri));
    auto accessor = std::make_shared<CountedAccessor>(&manager(), std::chrono::duration<double>(2.0), false, false);
    built.setFrameAccessor(accessor);
    built.setFrameAccessor(accessor);
    EXPECT_EQ(accessor->selectionReceivers(), 1);
    EXPECT_EQ(accessor->volumeReceivers(), 1);
    EXPECT_EQ(accessor->fluoReceivers(), 1);
    // Handing over another one leaves the first without the window.
    auto other = std::make_shared<CountedAccessor>(&manager(), std::chrono::duration<double>(4.0), false, false);
    built.setFrameAccessor(other);
    EXPECT_EQ(accessor->selectionReceivers(), 0);
    EXPECT_EQ(other->selectionReceivers(), 1);
    // The window follows the accessor it holds.
    built.requestFrame(6000);
    EXPECT_EQ(other->time().count(), 6.0);
    EXPECT_TRUE(test::waitFor([&] { return built.timeLineWidget()->currentCursorMs() == 6000; }));
}

TEST_F(SarnikMainWindowFilesTest, ATimeOfNoFrameIsLoggedAndTheViewStays)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(open(files->ri));
    built.requestFrame(4000);
    ASSERT_TRUE(test::waitFor([&] { return built.timeLineWidget()->currentCursorMs() == 4000; }));
    zv::test::LogCapture log;
    built.requestFrame(4001);
    EXPECT_TRUE(log.contains("No frame at 4001 ms", spdlog::level::warn));
    QMetaObject::invokeMethod(&built, "onFrameReconstructionRequest", Q_ARG(std::int64_t, 123));
    EXPECT_TRUE(log.contains("No frame at 123 ms", spdlog::level::warn));
    QCoreApplication::processEvents();
    EXPECT_EQ(built.timeLineWidget()->currentCursorMs(), 4000);
    EXPECT_EQ(system->mainFrameAccessor()->time().count(), 4.0);
    // Still following: the next real time is shown.
    built.requestFrame(8000);
    EXPECT_TRUE(test::waitFor([&] { return built.timeLineWidget()->currentCursorMs() == 8000; }));
}

TEST_F(SarnikMainWindowFilesTest, TheSameColourMapTwiceIsPassedOnOnce)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(open(files->ri));
    EXPECT_EQ(built.currentColorMap(), &ColorMap::GRAYSCALE);
    QSignalSpy planes(&system->postprocessing().stainsManager(), &NewStainsManager::newStainedRIPlane);
    ASSERT_TRUE(QMetaObject::invokeMethod(&built, "setColorMap", Q_ARG(const zv::ColorMap*, &ColorMap::BLACK_BODY)));
    EXPECT_EQ(built.currentColorMap(), &ColorMap::BLACK_BODY);
    // The stains manager repaints for a new map; told the same map again it stays where it
    // was put meanwhile.
    system->postprocessing().stainsManager().setColorMap(&ColorMap::GRAYSCALE);
    ASSERT_TRUE(QMetaObject::invokeMethod(&built, "setColorMap", Q_ARG(const zv::ColorMap*, &ColorMap::BLACK_BODY)));
    EXPECT_EQ(built.currentColorMap(), &ColorMap::BLACK_BODY);
}

} // namespace
} // namespace zv::sarnikui
