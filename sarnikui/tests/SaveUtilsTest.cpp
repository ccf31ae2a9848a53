// Saving the main vol file and the unsaved-changes question, on a real manager over a small
// archive in a temporary folder: progress, completion and failure of a save, the answers to the
// question, and what lies on disk afterwards (read back with VolArchive).

#include "SarnikuiTestSupport.h"

#include <sarnikui/auxiliary/SaveUtils.h>
#include <sarnikui/auxiliary/UserFeedback.h>

#include <storage/testing/VolArchiveFixtures.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <storage/StorageMetaTypes.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <framestore/FrameStoreMetaTypes.h>
#include <zvtools/Exception.h>

#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ModalDriver.h>
#include <testsupport/TemporaryDir.h>

#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QState>
#include <QStateMachine>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

namespace zv::sarnikui {
namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;
using test::waitFor;
using zv::storage::VolFileManager;

zv::test::ModalAnswer press(const QString& button)
{
    zv::test::ModalAnswer answer;
    answer.button = button;
    return answer;
}

class SaveUtilsTest : public ::testing::Test
{
protected:
    SaveUtilsTest()
    {
        zv::registerFrameStoreMetaTypes();
        zv::registerStorageMetaTypes();
    }
    ~SaveUtilsTest() override
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    fs::path archivePath() const { return m_dir.path() / "acq.vol"; }

    /// An open archive whose frames at the times are written but not saved.
    void createWithFrames(std::vector<double> times)
    {
        const AcquisitionSettings settings(Seconds(2.0), 3, -1, 1, "water", RIType(1.33), false, FluoParametersList(),
                                           "/data/run");
        const AlgorithmSettings algorithm(makeDefaultReconstructionData(), makeDefaultReconstructionSettings(),
                                          makeDefaultRegularizationSettings(), MipSettings(3, 90));
        manager.create(archivePath().string(), MicroscopeDescription("ZV09", "S-17", "2.1", 4), settings, algorithm,
                       HardwareAutofocusSettings(), zv::test::baseAt(Seconds(0.0)).location(), 0);
        addFrames(std::move(times));
    }

    void addFrames(std::vector<double> times)
    {
        for (const double time : times)
            manager.addNewRIVol(zv::test::riVolume(Seconds(time))).waitForFinished();
        QCoreApplication::processEvents();
        ASSERT_TRUE(manager.unsaved());
    }

    /// Makes the next save fail: the working copy of the index becomes a folder that holds a
    /// file, which root cannot write over or read as a file either.
    void breakUnsavedFiles()
    {
        const fs::path index = archivePath().string() + ".workdir/unsaved/index.json";
        ASSERT_TRUE(fs::is_regular_file(index));
        fs::remove(index);
        fs::create_directories(index);
        std::ofstream(index / "blocker") << "not an index";
    }

    /// Frames that a fresh reader of the file on disk finds.
    std::vector<bool> framesOnDisk(std::vector<double> times) const
    {
        storage::VolArchive reader(archivePath().string());
        reader.open(storage::READ_ONLY);
        std::vector<bool> found;
        for (const double time : times)
            found.push_back(reader.hasFrameData<framedata::RIVol>(Seconds(time)));
        reader.close(false);
        return found;
    }

    zv::test::IsolatedSettings m_settings;
    zv::test::TemporaryDir m_dir;
    zv::test::HologramSaving m_holograms{true};
    VolFileManager manager;
    QStateMachine machine;
    QState* acquiring = new QState(&machine);
    UserFeedback feedback{nullptr};
    SaveUtils saveUtils{manager, *acquiring, feedback};
};

TEST_F(SaveUtilsTest, ProgressReachesTheDialogAndOnFinishedRunsOnceBeforeItHides)
{
    createWithFrames({1.0, 2.0});
    // What the save sends, heard from before it starts (it may send all of it before the dialog
    // is looked at), and what the dialog's bar shows as it follows.
    std::vector<int> sent;
    QObject::connect(&manager, &VolFileManager::progress, &feedback, [&](int value) { sent.push_back(value); });
    int finishedCalls = 0;
    bool dialogShownAtFinish = false;
    saveUtils.save([&] {
        ++finishedCalls;
        dialogShownAtFinish = feedback.progressDialog(ZVProgressDialog::Saving) != nullptr;
    });
    ZVProgressDialog* dialog = feedback.progressDialog(ZVProgressDialog::Saving);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->labelText(), "Saving archive");
    EXPECT_EQ(dialog->windowTitle(), "");
    EXPECT_TRUE(dialog->isModal());
    EXPECT_FALSE(dialog->findChild<QPushButton*>()->isVisible()) << "not cancelable";
    QProgressBar* bar = dialog->findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    const int before = bar->value();
    std::vector<int> shown;
    QObject::connect(bar, &QProgressBar::valueChanged, bar, [&](int value) { shown.push_back(value); });
    ASSERT_TRUE(waitFor([&] { return finishedCalls > 0; }));
    EXPECT_TRUE(dialogShownAtFinish);
    EXPECT_EQ(feedback.progressDialog(ZVProgressDialog::Saving), nullptr);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), 100);
    // Every value sent reaches the bar in its order (at its maximum the dialog then resets
    // itself, Qt's auto-reset, to -1).
    std::vector<int> reached;
    for (const int value : shown)
        if (value != -1)
            reached.push_back(value);
    std::vector<int> expected;
    for (const int value : sent)
        if (expected.empty() ? value != before : expected.back() != value)
            expected.push_back(value);
    EXPECT_EQ(reached, expected);
    EXPECT_FALSE(manager.unsaved());
    EXPECT_TRUE(manager.isOpen()) << "save alone keeps the archive open";

    // A later save runs its own handlers only.
    addFrames({3.0});
    int secondCalls = 0;
    saveUtils.save([&] { ++secondCalls; });
    ASSERT_TRUE(waitFor([&] { return secondCalls > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(finishedCalls, 1);
    EXPECT_EQ(secondCalls, 1);
    EXPECT_EQ(framesOnDisk({1.0, 2.0, 3.0}), (std::vector<bool>{true, true, true}));
}

TEST_F(SaveUtilsTest, AFailingSaveShowsTheErrorBoxAfterOnFinishedAndKeepsTheArchiveOpen)
{
    createWithFrames({1.0});
    breakUnsavedFiles();
    zv::test::ModalDriver driver;
    // Queued once the save has ended: the modal progress dialog is not the box to answer.
    QObject::connect(&manager, &VolFileManager::finished, &feedback, [&] { driver.answerNext(press("OK")); });
    int finishedCalls = 0;
    saveUtils.save([&] { ++finishedCalls; });
    ASSERT_TRUE(waitFor([&] { return !driver.records().empty(); }));
    EXPECT_EQ(finishedCalls, 1);
    const zv::test::ModalRecord& box = driver.records().front();
    EXPECT_TRUE(box.answered) << box.problem.toStdString();
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.text, "Error saving changes");
    EXPECT_EQ(box.informativeText,
              "There was an error saving your changes. Please report this error to Quorbel support.");
    EXPECT_EQ(box.buttons, QStringList{"OK"});
    EXPECT_EQ(feedback.progressDialog(ZVProgressDialog::Saving), nullptr);
    EXPECT_TRUE(manager.isOpen());
}

TEST_F(SaveUtilsTest, ASaveWithoutArchiveThrowsBeforeAnyDialogAndLeavesNoHandlerBehind)
{
    int staleCalls = 0;
    try {
        saveUtils.save([&] { ++staleCalls; });
        FAIL() << "no exception";
    } catch (const zv::LogicError& e) {
        EXPECT_EQ(std::string(e.what()), "No archive loaded.");
    }
    EXPECT_EQ(feedback.progressDialog(ZVProgressDialog::Saving), nullptr);

    createWithFrames({1.0});
    int calls = 0;
    saveUtils.save([&] { ++calls; });
    ASSERT_TRUE(waitFor([&] { return calls > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(staleCalls, 0);
    EXPECT_EQ(calls, 1);
}

TEST_F(SaveUtilsTest, SavingWhileAcquiringIsALoggedLogicErrorThatStartsNothing)
{
    createWithFrames({1.0});
    machine.setInitialState(acquiring);
    machine.start();
    ASSERT_TRUE(waitFor([&] { return acquiring->active(); }));
    zv::test::LogCapture log;
    int calls = 0;
    try {
        saveUtils.save([&] { ++calls; });
        FAIL() << "no exception";
    } catch (const zv::LogicError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot save while an acquisition is running.");
    }
    const auto lines = log.matching("SaveUtils:");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front().level, spdlog::level::err);
    EXPECT_NE(lines.front().text.find("Cannot save while an acquisition is running."), std::string::npos);
    EXPECT_EQ(feedback.progressDialog(ZVProgressDialog::Saving), nullptr);
    EXPECT_TRUE(manager.unsaved());
    EXPECT_EQ(calls, 0);
}

TEST_F(SaveUtilsTest, NoUnsavedChangesMeansTrueWithoutAQuestion)
{
    createWithFrames({1.0});
    bool saved = false;
    saveUtils.save([&] { saved = true; });
    ASSERT_TRUE(waitFor([&] { return saved; }));
    ASSERT_FALSE(manager.unsaved());
    zv::test::ModalDriver driver;
    driver.answerNext(press("Cancel"));
    EXPECT_TRUE(saveUtils.saveIfNecessary());
    EXPECT_TRUE(driver.records().empty());
    EXPECT_TRUE(manager.isOpen());
}

enum class Outcome
{
    Untouched,
    Discarded,
    Saved,
    SaveFailed,
};

struct QuestionCase
{
    const char* name;
    QString answer; // empty: the question is closed
    bool breakSave;
    bool result;
    Outcome outcome;
};

class SaveIfNecessary : public SaveUtilsTest, public ::testing::WithParamInterface<QuestionCase>
{
};

TEST_P(SaveIfNecessary, TheAnswerDecidesWhatHappensToTheArchive)
{
    const QuestionCase& c = GetParam();
    createWithFrames({1.0, 2.0});
    if (c.breakSave)
        breakUnsavedFiles();
    zv::test::ModalDriver driver;
    driver.answerNext(press(c.answer));
    if (c.breakSave)
        QObject::connect(&manager, &VolFileManager::finished, &feedback, [&] { driver.answerNext(press("OK")); });
    bool closedDuringCall = false;
    QObject::connect(&manager, &VolFileManager::archiveClosed, &feedback, [&] { closedDuringCall = true; });

    EXPECT_EQ(saveUtils.saveIfNecessary(), c.result);

    ASSERT_GE(driver.records().size(), 1u);
    const zv::test::ModalRecord& question = driver.records().front();
    EXPECT_EQ(question.text, "Unsaved changes");
    EXPECT_EQ(question.icon, QMessageBox::Question);
    QStringList buttons = question.buttons;
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"Cancel", "Discard", "Save"}));
    EXPECT_EQ(question.defaultButton, "");
    EXPECT_TRUE(question.windowFlags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(question.windowFlags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(question.windowFlags.testFlag(Qt::BypassWindowManagerHint));

    switch (c.outcome) {
    case Outcome::Untouched:
        EXPECT_EQ(driver.records().size(), 1u);
        EXPECT_TRUE(manager.isOpen());
        EXPECT_TRUE(manager.unsaved());
        EXPECT_FALSE(closedDuringCall);
        break;
    case Outcome::Discarded:
        EXPECT_FALSE(manager.isOpen());
        EXPECT_TRUE(closedDuringCall);
        EXPECT_FALSE(fs::exists(archivePath().string() + ".workdir/unsaved")) << "the unsaved data is dropped";
        break;
    case Outcome::Saved:
        // Returned only once the save was complete and the archive closed.
        EXPECT_TRUE(closedDuringCall);
        EXPECT_FALSE(manager.isOpen());
        EXPECT_EQ(feedback.progressDialog(ZVProgressDialog::Saving), nullptr);
        EXPECT_EQ(framesOnDisk({1.0, 2.0}), (std::vector<bool>{true, true}));
        break;
    case Outcome::SaveFailed:
        ASSERT_EQ(driver.records().size(), 2u);
        EXPECT_EQ(driver.records()[1].text, "Error saving changes");
        EXPECT_TRUE(manager.isOpen()) << "a failed save keeps what it could not write";
        EXPECT_FALSE(closedDuringCall);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, SaveIfNecessary,
                         ::testing::Values(QuestionCase{"Cancel", "Cancel", false, false, Outcome::Untouched},
                                           QuestionCase{"Closed", "", false, false, Outcome::Untouched},
                                           QuestionCase{"Discard", "Discard", false, true, Outcome::Discarded},
                                           QuestionCase{"Save", "Save", false, true, Outcome::Saved},
                                           QuestionCase{"SaveFails", "Save", true, false, Outcome::SaveFailed}),
                         [](const ::testing::TestParamInfo<QuestionCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace zv::sarnikui
