#include "testsupport/ModalDriver.h"
#include "testsupport/TemporaryDir.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>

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

} // namespace
