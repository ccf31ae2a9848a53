#include "testsupport/ModalDriver.h"
#include "testsupport/TemporaryDir.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

QString q(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

// The window manager may activate a file dialog before its answer comes: its name field then has
// the focus, and the dialog leaves the field as it is when a file is selected.
TEST(ModalDriverFileDialog, APathIsOpenedWhileTheNameFieldHasTheFocus)
{
    const zv::test::TemporaryDir dir;
    const auto file = dir.writeFile("chosen.zip", "zip");
    dir.writeFile("other.zip", "zip");

    QFileDialog dialog(nullptr, "Install", q(dir.path()), "Modules (*.zip)");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    bool fieldHadFocus = false;
    zv::test::ModalDriver driver(10s);
    driver.answerNext(zv::test::ModalAnswer{QString(), std::nullopt, q(file), [&fieldHadFocus](QWidget* shown) {
                                                auto* field = shown->findChild<QLineEdit*>();
                                                ASSERT_NE(field, nullptr);
                                                QApplication::setActiveWindow(shown);
                                                field->setFocus(Qt::OtherFocusReason);
                                                fieldHadFocus = field->hasFocus();
                                            }});
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(fieldHadFocus);
    EXPECT_TRUE(driver.waitUntilDone());
    EXPECT_EQ(dialog.selectedFiles(), QStringList{q(file)});
}

class StubbornDialog : public QDialog
{
public:
    void reject() override { ++refusals; }
    int refusals = 0;
};

TEST(ModalDriverAnswered, ADialogItsAnswerLeavesOpenIsClosedAndReported)
{
    StubbornDialog dialog;
    dialog.setWindowTitle("Stubborn");
    zv::test::ModalDriver driver(1s);
    driver.answerNext({});
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_EQ(dialog.refusals, 1);
    EXPECT_FALSE(driver.waitUntilDone());
    ASSERT_EQ(driver.records().size(), 1u);
    EXPECT_EQ(driver.records()[0].windowTitle, "Stubborn");
    EXPECT_FALSE(driver.records()[0].answered);
    EXPECT_EQ(driver.records()[0].problem, "the dialog stayed open 1000 ms after its answer");
    EXPECT_FALSE(driver.pending());
}

// A modal dialog shown while a message box waits for its answer lies above the box: an answer
// bound to the box's text goes to the box and leaves the other dialog as it is.
TEST(ModalDriverBoundAnswer, TheBoxWithItsTextIsAnsweredUnderAnotherModalDialog)
{
    QMessageBox box(QMessageBox::Question, "Asked", "Keep it?", QMessageBox::Yes | QMessageBox::No);
    QDialog above;
    above.setModal(true);
    zv::test::ModalDriver driver(10s);
    bool aboveOnTop = false;
    QTimer::singleShot(0, &box, [&] {
        above.show();
        aboveOnTop = QApplication::activeModalWidget() == &above;
        zv::test::ModalAnswer no;
        no.button = "No";
        driver.answerBox("Keep it?", no);
    });
    EXPECT_EQ(box.exec(), QMessageBox::No);
    EXPECT_TRUE(aboveOnTop);
    EXPECT_TRUE(above.isVisible());
    EXPECT_TRUE(driver.waitUntilDone());
    ASSERT_EQ(driver.records().size(), 1u);
    EXPECT_EQ(driver.records()[0].className, "QMessageBox");
    EXPECT_TRUE(driver.records()[0].answered);
}

} // namespace
