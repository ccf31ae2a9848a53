// The shared progress dialogs and the error and message boxes of the acquisition window: use
// counts per kind, the warnings of updates without a dialog, the boxes built from ZVError and
// what their answers return, the cancel routing to the main window, and two pictures.

#include "SarnikuiTestSupport.h"

#include <sarnikui/auxiliary/UserFeedback.h>
#include <sarnikui/auxiliary/ZVProgressDialog.h>

#include <testsupport/LogCapture.h>
#include <testsupport/ModalDriver.h>
#include <testsupport/Screenshot.h>

#include <zvtools/Exception.h>
#include <zvtools/ZVError.h>

#include <QApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace zv::sarnikui {

/// Stands for the main window: records the cancelled progress kinds.
class ProgressAbortRecorder : public QObject
{
    Q_OBJECT

public:
    // Kinds in the order the cancels arrive. The list grows until a test clears it, so a check for
    // exactly one entry needs an empty list first.
    std::vector<ZVProgressDialog::Type> aborted;

public slots:
    // UserFeedback cannot know this class, which is defined here, so it can reach the slot only
    // through Qt's meta-object. The slot's name and signature, the Q_OBJECT above and the .moc
    // include at the end of the file must therefore stay as they are.
    void progressAbort(const ZVProgressDialog::Type& type) { aborted.push_back(type); }
};

namespace {

using test::screen;
using test::waitFor;

// An answer that presses the button with this text; its other fields keep their defaults, so
// nothing is inspected while the box is open.
zv::test::ModalAnswer press(const QString& button)
{
    zv::test::ModalAnswer answer;
    answer.button = button;
    return answer;
}

// An error whose kind, texts and actions a test chooses freely, including enum values made by a
// cast that match no enumerator.
struct SomeError : ZVError
{
    SomeError(ErrorType type, const std::string& problem, const std::string& userAction, const std::string& explanation,
              const std::vector<Action>& actions)
        : ZVError(type, problem, userAction, explanation, actions)
    {
    }
};

// Written out by hand: a kind missing here is not covered by the use-count test.
const std::vector<ZVProgressDialog::Type> ALL_TYPES{
    ZVProgressDialog::FirmwareUpdate,   ZVProgressDialog::PendingFrames, ZVProgressDialog::Calibration,
    ZVProgressDialog::CalibrationCheck, ZVProgressDialog::Saving,        ZVProgressDialog::Aborting};

class UserFeedbackTest : public ::testing::Test
{
protected:
    // The body runs before the members are destroyed, so the window and the feedback still exist
    // while the pending deletions are carried out. A null receiver means the deletions of all
    // objects, not of one dialog.
    ~UserFeedbackTest() override
    {
        // Dialogs left behind are deleted here, not in the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Puts the kind's number into both texts, for example "Title 4" and "Label 4" for Saving, so a
    // test can tell whose texts a dialog carries.
    void show(ZVProgressDialog::Type type, bool cancelable = false, bool busy = false)
    {
        feedback.showProgress(type, QStringLiteral("Title %1").arg(type), QStringLiteral("Label %1").arg(type),
                              cancelable, 0, false, busy);
    }

    // Declared before the feedback, which takes its address: members are destroyed in reverse
    // order, so the recorder outlives its user.
    ProgressAbortRecorder window;
    UserFeedback feedback{&window};
};

// The use count of each kind goes 1, 2, 1 and then the dialog is gone; the third hide finds
// nothing to close and must have no effect. The same feedback serves all kinds in turn, so each
// pass has to end with its dialog hidden.
TEST_F(UserFeedbackTest, TwoShowsAndThreeHidesOfEachKindShareOneDialogUntilTheSecondHide)
{
    for (const auto type : ALL_TYPES) {
        SCOPED_TRACE(static_cast<int>(type));
        show(type);
        ZVProgressDialog* first = feedback.progressDialog(type);
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(first->isVisible());
        EXPECT_EQ(first->useCount(), 1);
        // Differs from the first show in title, label and the cancel flag, so the checks below
        // would notice if a second show rewrote the texts of the open dialog.
        feedback.showProgress(type, "Another title", "Another label", true, 0, false, false);
        ASSERT_EQ(feedback.progressDialog(type), first) << "one dialog per kind";
        EXPECT_EQ(first->useCount(), 2);
        EXPECT_EQ(first->windowTitle(), QStringLiteral("Title %1").arg(type)) << "title and label stay";
        EXPECT_EQ(first->labelText(), QStringLiteral("Label %1").arg(type));

        feedback.hideProgress(type);
        EXPECT_EQ(feedback.progressDialog(type), first);
        EXPECT_TRUE(first->isVisible());
        EXPECT_EQ(first->useCount(), 1);
        // The last hide may delete the dialog, after which the raw pointer must not be used; the
        // QPointer turns null instead.
        QPointer<ZVProgressDialog> watched(first);
        feedback.hideProgress(type);
        EXPECT_EQ(feedback.progressDialog(type), nullptr);
        // Either outcome will do, because the deletion may still be waiting in the event queue
        // while the dialog is already hidden.
        EXPECT_TRUE(!watched || !watched->isVisible());
        feedback.hideProgress(type);
        EXPECT_EQ(feedback.progressDialog(type), nullptr);

        show(type);
        ASSERT_NE(feedback.progressDialog(type), nullptr) << "a later show creates a new dialog";
        // Also shows that the surplus hide was not counted: had it left the count at minus one,
        // this show would have brought it to 0 instead of 1.
        EXPECT_EQ(feedback.progressDialog(type)->useCount(), 1);
        feedback.hideProgress(type);
    }
}

TEST_F(UserFeedbackTest, KindsKeepTheirOwnDialogs)
{
    show(ZVProgressDialog::Calibration);
    show(ZVProgressDialog::Saving);
    ASSERT_NE(feedback.progressDialog(ZVProgressDialog::Calibration), nullptr);
    ASSERT_NE(feedback.progressDialog(ZVProgressDialog::Saving), nullptr);
    EXPECT_NE(feedback.progressDialog(ZVProgressDialog::Calibration),
              feedback.progressDialog(ZVProgressDialog::Saving));
    feedback.hideProgress(ZVProgressDialog::Saving);
    EXPECT_NE(feedback.progressDialog(ZVProgressDialog::Calibration), nullptr);
    feedback.hideProgress(ZVProgressDialog::Calibration);
}

// Runs the four combinations of the two flags, to show that they act independently: busy decides
// the maximum, cancelable decides the button.
TEST_F(UserFeedbackTest, ADialogIsFramelessAndBusyOrCancelableAsAsked)
{
    struct Case
    {
        bool busy;
        bool cancelable;
        // 100 for a dialog that shows a value, 0 for a busy one: Qt draws a bar whose minimum and
        // maximum are both 0 as a moving busy indicator.
        int maximum;
    };
    for (const Case c : {Case{false, false, 100}, Case{true, false, 0}, Case{false, true, 100}, Case{true, true, 0}}) {
        SCOPED_TRACE(::testing::Message() << "busy " << c.busy << " cancelable " << c.cancelable);
        show(ZVProgressDialog::Calibration, c.cancelable, c.busy);
        ZVProgressDialog* dialog = feedback.progressDialog(ZVProgressDialog::Calibration);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->maximum(), c.maximum);
        EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::BypassWindowManagerHint));
        EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
        // The button exists even in a dialog that cannot be cancelled; there it is hidden and
        // disabled. The search takes the first push button found, so a second one in the dialog
        // could make this check look at the wrong one.
        auto* cancel = dialog->findChild<QPushButton*>();
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->isVisible(), c.cancelable);
        EXPECT_EQ(cancel->isEnabled(), c.cancelable);
        feedback.hideProgress(ZVProgressDialog::Calibration);
    }
}

TEST_F(UserFeedbackTest, UpdatesReachTheOpenDialogOfTheirKind)
{
    // Opened without cancel, so the button seen at the end can only come from the last argument of
    // updateProgress.
    show(ZVProgressDialog::Saving);
    feedback.setProgressValue(ZVProgressDialog::Saving, 40);
    ZVProgressDialog* dialog = feedback.progressDialog(ZVProgressDialog::Saving);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->value(), 40);
    feedback.updateProgress(ZVProgressDialog::Saving, 70, "New title", "New label", true);
    EXPECT_EQ(dialog->value(), 70);
    EXPECT_EQ(dialog->windowTitle(), "New title");
    EXPECT_EQ(dialog->labelText(), "New label");
    EXPECT_TRUE(dialog->findChild<QPushButton*>()->isVisible());
    feedback.hideProgress(ZVProgressDialog::Saving);
}

// The open Calibration dialog is a bystander: an update for Saving must neither create a Saving
// dialog nor fall through to the one that happens to be open.
TEST_F(UserFeedbackTest, AnUpdateWithoutADialogLogsOneWarningAndChangesNothing)
{
    show(ZVProgressDialog::Calibration);
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "updateProgress" : "setProgressValue");
        // A new capture in each pass, so the one line counted below belongs to this call and not
        // to the previous one.
        zv::test::LogCapture log;
        if (full)
            feedback.updateProgress(ZVProgressDialog::Saving, 10, "t", "l", false);
        else
            feedback.setProgressValue(ZVProgressDialog::Saving, 10);
        // The 4 is the number of Saving as the message prints it; renumbering the kinds changes
        // this text.
        const auto lines = log.matching("no dialog found for dialog type 4");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines.front().level, spdlog::level::warn);
        EXPECT_TRUE(log.contains("[Sarnikui"));
        EXPECT_TRUE(log.contains("UserFeedback:"));
        EXPECT_EQ(feedback.progressDialog(ZVProgressDialog::Saving), nullptr);
        EXPECT_EQ(feedback.progressDialog(ZVProgressDialog::Calibration)->value(), 0);
    }
    feedback.hideProgress(ZVProgressDialog::Calibration);
}

TEST_F(UserFeedbackTest, CancellingADialogCallsTheWindowsProgressAbortWithItsKind)
{
    for (const auto type : {ZVProgressDialog::Calibration, ZVProgressDialog::Aborting}) {
        // Without this the second pass would find the first kind in the list as well, and the
        // comparison with a single entry would fail.
        window.aborted.clear();
        show(type, true);
        ZVProgressDialog* dialog = feedback.progressDialog(type);
        ASSERT_NE(dialog, nullptr);
        // A simulated click has an effect only on an enabled button, hence the cancelable show
        // above.
        QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
        EXPECT_EQ(window.aborted, std::vector<ZVProgressDialog::Type>{type});
        // Cancelling just reports the wish: the dialog and its use count stay until hideProgress
        // is called, so whoever showed it still has to hide it.
        EXPECT_EQ(feedback.progressDialog(type), dialog) << "the holder hides it";
        feedback.hideProgress(type);
    }
}

// One error box: what goes into the error, which button is pressed, and what the box must show and
// showError must return.
struct ErrorCase
{
    const char* name;
    ZVError::ErrorType kind;
    std::vector<ZVError::Action> actions;
    QString press;
    QMessageBox::Icon icon;
    // Compared with a sorted list from which the details button has been removed, so an entry in
    // another order would fail.
    QStringList buttons; // sorted
    ZVError::Action expected;
};

// Fatal and Error share the critical icon, Warning has its own. Continue with Abort appears twice
// with different presses, which shows that the result follows the click and not the first action
// in the list.
std::vector<ErrorCase> errorCases()
{
    using A = ZVError::Action;
    return {
        {"fatal, Ok", ZVError::Fatal, {A::Ok}, "OK", QMessageBox::Critical, {"OK"}, A::Ok},
        {"error, Ok and Cancel: Cancel",
         ZVError::Error,
         {A::Ok, A::Cancel},
         "Cancel",
         QMessageBox::Critical,
         {"Cancel", "OK"},
         A::Cancel},
        {"warning, Continue and Abort: Continue",
         ZVError::Warning,
         {A::Continue, A::Abort},
         "Continue",
         QMessageBox::Warning,
         {"Abort", "Continue"},
         A::Continue},
        {"warning, Continue and Abort: Abort",
         ZVError::Warning,
         {A::Continue, A::Abort},
         "Abort",
         QMessageBox::Warning,
         {"Abort", "Continue"},
         A::Abort},
        {"error, Abort", ZVError::Error, {A::Abort}, "Abort", QMessageBox::Critical, {"Abort"}, A::Abort},
        {"warning, all four: Ok",
         ZVError::Warning,
         {A::Ok, A::Cancel, A::Continue, A::Abort},
         "OK",
         QMessageBox::Warning,
         {"Abort", "Cancel", "Continue", "OK"},
         A::Ok},
    };
}

// Follows one error through its whole course: an open progress dialog is closed, progress is held
// back while the box is up, the answer comes back as an action, and progress works again
// afterwards.
TEST_F(UserFeedbackTest, AnErrorBoxFollowsTheKindAndTheActionsAndReturnsTheAnswer)
{
    for (const ErrorCase& c : errorCases()) {
        SCOPED_TRACE(c.name);
        show(ZVProgressDialog::Calibration);
        QPointer<ZVProgressDialog> before = feedback.progressDialog(ZVProgressDialog::Calibration);
        zv::test::ModalDriver driver;
        // Starts as true so that the check below fails if the inspection never ran.
        bool progressWhileOpen = true;
        zv::test::ModalAnswer answer;
        answer.button = c.press;
        // Called while the box is open, that is, inside showError; the records checked later
        // cannot tell what progress did at that moment.
        answer.inspect = [&](QWidget*) {
            // Progress arriving behind the error does not reopen a dialog over it.
            show(ZVProgressDialog::Saving);
            feedback.setProgressValue(ZVProgressDialog::Saving, 5);
            progressWhileOpen = feedback.progressDialog(ZVProgressDialog::Saving) != nullptr;
        };
        // Has to come before showError, which returns only once the box has been answered.
        driver.answerNext(answer);
        const SomeError error(c.kind, "Problem text", "Do this", "Because of that", c.actions);
        EXPECT_EQ(feedback.showError(error), c.expected);
        ASSERT_EQ(driver.records().size(), 1u);
        const zv::test::ModalRecord& shown = driver.records().front();
        EXPECT_TRUE(shown.answered) << shown.problem.toStdString();
        EXPECT_EQ(shown.icon, c.icon);
        QStringList buttons = shown.buttons;
        // Qt adds this button itself when a box has a detailed text; it stands for no action of
        // the error.
        buttons.removeAll(QStringLiteral("Show Details..."));
        buttons.sort();
        EXPECT_EQ(buttons, c.buttons);
        EXPECT_EQ(shown.text, "Problem text");
        EXPECT_EQ(shown.informativeText, "Do this");
        EXPECT_EQ(shown.detailedText, "Because of that");
        EXPECT_TRUE(shown.windowFlags.testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_TRUE(shown.windowFlags.testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(shown.windowFlags.testFlag(Qt::BypassWindowManagerHint));
        EXPECT_FALSE(progressWhileOpen);

        // Earlier progress dialogs are gone; the next show of their kind makes a new one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(before.isNull());
        EXPECT_EQ(feedback.progressDialog(ZVProgressDialog::Calibration), nullptr);
        show(ZVProgressDialog::Calibration);
        EXPECT_NE(feedback.progressDialog(ZVProgressDialog::Calibration), nullptr);
        feedback.hideProgress(ZVProgressDialog::Calibration);
    }
}

// The counterpart of the full box above: with an empty explanation there is no detailed text, and
// so Qt adds no details button.
TEST_F(UserFeedbackTest, EmptyTextsOfAnErrorLeaveThosePartsOfTheBoxUnset)
{
    zv::test::ModalDriver driver;
    driver.answerNext(press("OK"));
    const SomeError error(ZVError::Error, "Only the problem", "", "", {ZVError::Ok});
    EXPECT_EQ(feedback.showError(error), ZVError::Ok);
    ASSERT_EQ(driver.records().size(), 1u);
    EXPECT_EQ(driver.records().front().text, "Only the problem");
    EXPECT_EQ(driver.records().front().informativeText, "");
    EXPECT_EQ(driver.records().front().detailedText, "");
    EXPECT_FALSE(driver.records().front().buttons.contains("Show Details..."));
}

// Each error has one bad value and is otherwise valid, 7 as the kind or 9 as the action, so both
// lookups are tried separately. No modal driver is set up, because the exception must come before
// a box waits for an answer.
TEST_F(UserFeedbackTest, AKindOrActionOutsideTheTablesThrowsAndLeavesProgressWorking)
{
    const SomeError badKind(static_cast<ZVError::ErrorType>(7), "p", "a", "e", {ZVError::Ok});
    const SomeError badAction(ZVError::Warning, "p", "a", "e", {static_cast<ZVError::Action>(9)});
    for (const SomeError* error : {&badKind, &badAction}) {
        EXPECT_THROW(feedback.showError(*error), std::out_of_range);
        // While an error box counts as open, a show creates no dialog. Getting one here proves
        // that the exception did not leave that state behind.
        show(ZVProgressDialog::Saving);
        EXPECT_NE(feedback.progressDialog(ZVProgressDialog::Saving), nullptr) << "no error box is left open";
        feedback.hideProgress(ZVProgressDialog::Saving);
    }
}

TEST_F(UserFeedbackTest, AnAnswerOutsideTheActionsIsALoggedLogicError)
{
    // A box closed without a button (rejected, with no escape button among its two accepting
    // ones) answers no action.
    zv::test::LogCapture log;
    zv::test::ModalDriver driver;
    // An empty answer names no button, which closes the box without a choice.
    driver.answerNext({});
    const SomeError error(ZVError::Warning, "p", "a", "e", {ZVError::Continue, ZVError::Ok});
    try {
        feedback.showError(error);
        // Reached only when showError returned a value instead of throwing.
        FAIL() << "no exception";
    } catch (const zv::LogicError& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid action 0");
    }
    // The error must reach the log as well as the caller, and just once.
    const auto lines = log.matching("UserFeedback:");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines.front().text.find("Invalid action 0"), std::string::npos);
    EXPECT_EQ(lines.front().level, spdlog::level::err);
}

TEST_F(UserFeedbackTest, AMessageBoxShowsWhatItIsGivenAndReturnsThePressedButton)
{
    show(ZVProgressDialog::Saving);
    zv::test::ModalDriver driver;
    driver.answerNext(press("No"));
    // The default is Yes while the driver presses No, so the result must come from the click. The
    // empty informative text is passed on as empty.
    const int pressed = feedback.showMessageBox(QMessageBox::Information, "Text", "", "Detail",
                                                {QMessageBox::Yes, QMessageBox::No}, QMessageBox::Yes);
    EXPECT_EQ(pressed, QMessageBox::No);
    ASSERT_EQ(driver.records().size(), 1u);
    const auto& shown = driver.records().front();
    EXPECT_EQ(shown.icon, QMessageBox::Information);
    EXPECT_EQ(shown.text, "Text");
    EXPECT_EQ(shown.informativeText, "");
    EXPECT_EQ(shown.detailedText, "Detail");
    EXPECT_EQ(shown.defaultButton, "Yes");
    // Unlike showError, which closes the open progress dialogs.
    EXPECT_NE(feedback.progressDialog(ZVProgressDialog::Saving), nullptr) << "a message box closes no progress";

    driver.answerNext(press("OK"));
    EXPECT_EQ(feedback.showWarning("Careful", "Informative", "", QMessageBox::Ok), QMessageBox::Ok);
    // The driver keeps its earlier records, so the second box is at index 1.
    ASSERT_EQ(driver.records().size(), 2u);
    EXPECT_EQ(driver.records()[1].icon, QMessageBox::Warning);
    EXPECT_EQ(driver.records()[1].defaultButton, "OK");
    feedback.hideProgress(ZVProgressDialog::Saving);
}

TEST(UserFeedbackPictures, AWarningWithContinueAndAbortMatchesItsPicture)
{
    // Installed before the box is built, since the stored picture shows the application's look.
    test::useApplicationLook();
    UserFeedback feedback(nullptr);
    zv::test::ModalDriver driver;
    QImage shown;
    zv::test::ModalAnswer answer;
    answer.button = QStringLiteral("Continue");
    // The picture has to be taken while the box is open; once showError has returned there is
    // nothing left to grab.
    answer.inspect = [&shown](QWidget* box) { shown = box->grab().toImage(); };
    driver.answerNext(answer);
    // 8 GiB and 2 GiB, fixed so that the text in the picture stays the same. The ull suffix
    // matters: 2 << 30 is 2,147,483,648, one more than a 32-bit int can hold.
    const MissingDiskSpace error(8ull << 30, 2ull << 30);
    EXPECT_EQ(feedback.showError(error), ZVError::Continue);
    EXPECT_TRUE(zv::test::matchesScreenshot(shown, screen("error-box-warning.png")));
}

TEST(UserFeedbackPictures, TheCalibrationProgressMatchesItsPicture)
{
    test::useApplicationLook();
    UserFeedback feedback(nullptr);
    feedback.showProgress(ZVProgressDialog::Calibration, "Calibration", "Calibrating...", true, 0, false, false);
    // 35 of the maximum of 100, so the picture shows a partly filled bar.
    feedback.setProgressValue(ZVProgressDialog::Calibration, 35);
    ZVProgressDialog* dialog = feedback.progressDialog(ZVProgressDialog::Calibration);
    ASSERT_NE(dialog, nullptr);
    // A progress dialog does not block, so no driver is needed, but the test must wait for the
    // window to appear before it takes the picture.
    ASSERT_TRUE(zv::test::waitUntilExposed(*dialog));
    EXPECT_TRUE(zv::test::matchesScreenshot(dialog->grab().toImage(), screen("calibration-progress.png")));
    feedback.hideProgress(ZVProgressDialog::Calibration);
}

} // namespace
} // namespace zv::sarnikui

#include "UserFeedbackTest.moc"
