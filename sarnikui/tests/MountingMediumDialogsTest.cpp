// The mounting-medium chooser, its add dialog with the RI ranges, and the dialog before a single
// acquisition: the settings it emits and the choices it remembers.

#include "SarnikuiTestSupport.h"

#include <sarnikui/widgets/MountingMediumInputForm.h>
#include <sarnikui/widgets/QRIBackgroundAddDialog.h>
#include <sarnikui/widgets/QRIBackgroundDialog.h>

#include <definitions/acquisition/MountingMediumEnumerator.h>

#include <testsupport/IsolatedSettings.h>
#include <testsupport/ModalDriver.h>
#include <testsupport/Screenshot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace zv::sarnikui {
namespace {

const QString LAST_NAMED_RI = QStringLiteral("CustomBackgroundRI/lastNamedRI");

class MediumTest : public ::testing::Test
{
protected:
    MediumTest()
    {
        QCoreApplication::setOrganizationName("ZVTests");
        QCoreApplication::setApplicationName("sarnikui_tests");
        resetMountingMediums();
        test::useApplicationLook();
    }
    ~MediumTest() override { resetMountingMediums(); }

    static QStringList itemTexts(const QComboBox& combo)
    {
        QStringList texts;
        for (int i = 0; i < combo.count(); ++i)
            texts << combo.itemText(i);
        return texts;
    }

    zv::test::IsolatedSettings settings;
};

zv::test::ModalAnswer press(const QString& button, std::function<void(QWidget*)> inspect = {})
{
    zv::test::ModalAnswer answer;
    answer.button = button;
    answer.inspect = std::move(inspect);
    return answer;
}

/// Fills the add dialog's two line edits before its button is pressed.
std::function<void(QWidget*)> typing(const QString& value, const QString& name)
{
    return [value, name](QWidget* dialog) {
        const auto edits = dialog->findChildren<QLineEdit*>("RILineEdit");
        edits.value(0)->setText(value);
        edits.value(1)->setText(name);
    };
}

// Both line edits are named "RILineEdit" once the dialog is built: value first, then name.
QLineEdit* valueEdit(QRIBackgroundAddDialog& dialog)
{
    return dialog.findChildren<QLineEdit*>("RILineEdit").value(0);
}
QLineEdit* nameEdit(QRIBackgroundAddDialog& dialog)
{
    return dialog.findChildren<QLineEdit*>("RILineEdit").value(1);
}

TEST_F(MediumTest, TheAddDialogSortsValuesIntoAcceptedQuestionedAndRefused)
{
    enum Kind
    {
        Accepted,
        Questioned,
        Refused
    };
    const struct
    {
        const char* text;
        Kind kind;
    } cases[] = {{"1.33", Accepted},  {"1.3", Accepted},   {"1.7", Accepted}, {"1.0", Questioned}, {"1.25", Questioned},
                 {"1.8", Questioned}, {"2.5", Questioned}, {"0.99", Refused}, {"2.51", Refused},   {"", Refused}};
    for (const auto& c : cases) {
        for (const QString& answer : {QStringLiteral("Yes"), QStringLiteral("No")}) {
            if (c.kind != Questioned && answer == "No")
                continue;
            SCOPED_TRACE(std::string(c.text) + " " + answer.toStdString());
            QRIBackgroundAddDialog dialog;
            dialog.show();
            valueEdit(dialog)->setText(c.text);
            nameEdit(dialog)->setText("Oil");
            zv::test::ModalDriver driver;
            if (c.kind == Questioned)
                driver.answerNext(press(answer));
            if (c.kind == Refused)
                driver.answerNext(press("OK"));
            QTest::mouseClick(dialog.findChild<QPushButton*>("pbAdd"), Qt::LeftButton);
            ASSERT_TRUE(driver.waitUntilDone());
            const bool accepted = c.kind == Accepted || (c.kind == Questioned && answer == "Yes");
            EXPECT_EQ(dialog.result() == QDialog::Accepted, accepted);
            EXPECT_EQ(dialog.isVisible(), !accepted);
            if (c.kind == Questioned) {
                const auto& record = driver.records().at(0);
                EXPECT_EQ(record.icon, QMessageBox::Warning);
                EXPECT_TRUE(record.buttons.contains("Yes") && record.buttons.contains("No"));
                EXPECT_TRUE(record.text.startsWith("RI is out of typical range (1.3 - 1.7)<br></br>Please read the "));
                EXPECT_TRUE(record.text.endsWith(".<br></br><br></br>Are you sure that you want to add it?"));
                EXPECT_TRUE(record.text.contains(">customer area</a>"));
            }
            if (c.kind == Refused) {
                const auto& record = driver.records().at(0);
                EXPECT_EQ(record.text, "RI is out of 3D Morvane range (1.0 - 2.5)\nPlease check your value?");
            }
            if (accepted) {
                QString name;
                EXPECT_EQ(dialog.enteredMedium(name), QString(c.text).toFloat());
                EXPECT_EQ(name, "Oil");
            }
        }
    }
}

TEST_F(MediumTest, TheAddDialogsFormAndItsExit)
{
    QRIBackgroundAddDialog dialog;
    EXPECT_EQ(dialog.objectName(), "RISettings");
    EXPECT_EQ(dialog.windowFlags() & Qt::FramelessWindowHint, Qt::FramelessWindowHint);
    EXPECT_EQ(dialog.findChild<QPushButton*>("pbAdd")->geometry(), QRect(185, 53, 81, 31));
    EXPECT_EQ(dialog.findChild<QWidget*>("tbExit")->geometry(), QRect(255, -2, 25, 19));
    EXPECT_EQ(dialog.findChildren<QLineEdit*>("RILineEdit").size(), 2);
    const auto* validator = qobject_cast<const QDoubleValidator*>(valueEdit(dialog)->validator());
    ASSERT_NE(validator, nullptr);
    EXPECT_EQ(validator->bottom(), 1.0);
    EXPECT_EQ(validator->top(), 2.5);
    EXPECT_EQ(validator->decimals(), 4);
    EXPECT_EQ(validator->locale(), QLocale::c());
    dialog.show();
    QTest::mouseClick(dialog.findChild<QWidget*>("tbExit"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(MediumTest, TheChooserListsTheRegistryAndRemembersTheLastChoice)
{
    QSettings().setValue(LAST_NAMED_RI, "Water");
    MountingMediumInputForm form;
    auto* combo = form.findChild<QComboBox*>("RIComboBox");
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), 0);
    form.initialise();
    const QMap<QString, double> mediums = registeredMountingMediums();
    QStringList expected;
    for (auto it = mediums.begin(); it != mediums.end(); ++it)
        expected << QString::number(it.value(), 'f', 4) + ": " + it.key();
    EXPECT_EQ(itemTexts(*combo), expected);
    EXPECT_TRUE(expected.contains("1.3300: Water"));
    EXPECT_EQ(combo->currentText(), "1.3300: Water");
    EXPECT_EQ(form.currentName(), "Water");
    EXPECT_DOUBLE_EQ(form.currentRI(), 1.33);
    EXPECT_FALSE(form.findChild<QPushButton*>("pbRemove")->isEnabled());

    combo->setCurrentIndex(0);
    EXPECT_EQ(QSettings().value(LAST_NAMED_RI).toString(), mediums.firstKey());
}

TEST_F(MediumTest, TheRememberedNameIsCaseSensitiveAndAnUnknownOneSelectsNothing)
{
    for (const char* stored : {"water", "Gone"}) {
        SCOPED_TRACE(stored);
        QSettings().setValue(LAST_NAMED_RI, stored);
        MountingMediumInputForm form;
        form.init();
        EXPECT_EQ(form.findChild<QComboBox*>("RIComboBox")->currentIndex(), 0);
        // The first fill records nothing.
        EXPECT_EQ(QSettings().value(LAST_NAMED_RI).toString(), stored);
    }
}

TEST_F(MediumTest, AddingSelectsTheNewMediumAndADuplicateNameReopensTheAddDialog)
{
    MountingMediumInputForm form;
    form.init();
    ASSERT_TRUE(test::showAndExpose(form));
    zv::test::ModalDriver driver;
    driver.answerNext(press("Add", typing("1.45", "Water")));
    driver.answerNext(press("OK"));
    driver.answerNext(press("Add", typing("1.45", "My oil")));
    QTest::mouseClick(form.findChild<QPushButton*>("pbAdd"), Qt::LeftButton);
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_EQ(driver.records().size(), 3u);
    const auto& refusal = driver.records().at(1);
    EXPECT_EQ(refusal.windowTitle, "Bad mounting medium name");
    EXPECT_EQ(refusal.text, "\"Water\" already exists in the list. Please choose a different name");
    EXPECT_EQ(refusal.icon, QMessageBox::Critical);
    EXPECT_EQ(driver.records().at(2).className, "zv::sarnikui::QRIBackgroundAddDialog");

    EXPECT_EQ(form.currentName(), "My oil");
    EXPECT_DOUBLE_EQ(form.currentRI(), static_cast<double>(1.45f));
    EXPECT_EQ(registeredMountingMediums().value("My oil"), static_cast<double>(1.45f));
    EXPECT_EQ(QSettings().value(LAST_NAMED_RI).toString(), "My oil");
    EXPECT_TRUE(form.findChild<QPushButton*>("pbRemove")->isEnabled());
}

TEST_F(MediumTest, LeavingTheAddDialogAddsNothing)
{
    MountingMediumInputForm form;
    form.init();
    ASSERT_TRUE(test::showAndExpose(form));
    const auto before = registeredMountingMediums();
    zv::test::ModalDriver driver;
    driver.answerNext(press("..."));
    QTest::mouseClick(form.findChild<QPushButton*>("pbAdd"), Qt::LeftButton);
    ASSERT_TRUE(driver.waitUntilDone());
    EXPECT_EQ(registeredMountingMediums(), before);
}

TEST_F(MediumTest, RemovingAsksThenSelectsAndRemembersTheFirstMedium)
{
    ASSERT_TRUE(registerMountingMedium("ZZ <b>custom</b>", 1.5));
    QSettings().setValue(LAST_NAMED_RI, "ZZ <b>custom</b>");
    MountingMediumInputForm form;
    form.init();
    ASSERT_TRUE(test::showAndExpose(form));
    ASSERT_EQ(form.currentName(), "ZZ <b>custom</b>");

    zv::test::ModalDriver driver;
    driver.answerNext(press("No"));
    QTest::mouseClick(form.findChild<QPushButton*>("pbRemove"), Qt::LeftButton);
    ASSERT_TRUE(driver.waitUntilDone());
    EXPECT_TRUE(registeredMountingMediums().contains("ZZ <b>custom</b>"));

    driver.answerNext(press("Yes"));
    QTest::mouseClick(form.findChild<QPushButton*>("pbRemove"), Qt::LeftButton);
    ASSERT_TRUE(driver.waitUntilDone());
    const auto& question = driver.records().back();
    EXPECT_EQ(question.text, "Are you sure that you want to remove definitely \n\n1.5000: ZZ <b>custom</b> ?");
    EXPECT_EQ(question.icon, QMessageBox::Warning);
    EXPECT_FALSE(registeredMountingMediums().contains("ZZ <b>custom</b>"));
    auto* combo = form.findChild<QComboBox*>("RIComboBox");
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(QSettings().value(LAST_NAMED_RI).toString(), registeredMountingMediums().firstKey());
}

TEST_F(MediumTest, MessageBoxesShowTypedNamesAsPlainText)
{
    ASSERT_TRUE(registerMountingMedium("<i>x</i>", 1.5));
    QSettings().setValue(LAST_NAMED_RI, "<i>x</i>");
    MountingMediumInputForm form;
    form.init();
    ASSERT_TRUE(test::showAndExpose(form));
    zv::test::ModalDriver driver;
    std::vector<Qt::TextFormat> formats;
    const auto format = [&formats](QWidget* box) { formats.push_back(qobject_cast<QMessageBox*>(box)->textFormat()); };
    driver.answerNext(press("No", format));
    QTest::mouseClick(form.findChild<QPushButton*>("pbRemove"), Qt::LeftButton);
    driver.answerNext(press("Add", typing("1.4", "<i>x</i>")));
    driver.answerNext(press("OK", format));
    driver.answerNext(press("..."));
    QTest::mouseClick(form.findChild<QPushButton*>("pbAdd"), Qt::LeftButton);
    ASSERT_TRUE(driver.waitUntilDone());
    EXPECT_EQ(formats, std::vector<Qt::TextFormat>({Qt::PlainText, Qt::PlainText}));
}

struct Emitted
{
    double period = 0;
    int number = 0;
    int lastCycle = 0;
    int riFireEach = -5;
    std::string medium;
    double mediumRI = 0;
    bool forceCalibration = false;
    std::vector<std::tuple<FluoChannel, int, double, int, int>> fluo;
};

Emitted emittedBy(QRIBackgroundDialog& dialog)
{
    QSignalSpy spy(&dialog, &QRIBackgroundDialog::dialogOk);
    QTest::mouseClick(dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1);
    Emitted result;
    if (spy.count() != 1)
        return result;
    const auto settings = spy.at(0).at(0).value<AcquisitionSettings>();
    result.period = settings.measurementPeriod().value().count();
    result.number = settings.measurementNumber().value();
    result.lastCycle = settings.lastKnownCycle().value();
    result.riFireEach = settings.areas()[0].riFireEach().value();
    result.medium = settings.mountingMediumName().value();
    result.mediumRI = settings.mountingMediumRI().value().value;
    result.forceCalibration = settings.forceCalibration().value();
    EXPECT_TRUE(settings.savePath().value().empty());
    const auto& list = settings.areas()[0].fluoConfiguration();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& p = list[i];
        result.fluo.emplace_back(p.fluoChannel(), p.fireEach().value(), p.exposure().value().count(), p.gain().value(),
                                 p.intensity().value());
    }
    return result;
}

TEST_F(MediumTest, OkEmitsTheSingleShotSettingsWithoutChannels)
{
    QSettings().setValue(LAST_NAMED_RI, "Water");
    QRIBackgroundDialog dialog({});
    EXPECT_EQ(dialog.objectName(), "RISettings");
    EXPECT_EQ(dialog.windowFlags() & (Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
              Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    EXPECT_EQ(dialog.findChild<QWidget*>("fluoGroupBox"), nullptr);
    dialog.show();
    dialog.findChild<QCheckBox*>("forceCalibrationCheckBox")->setChecked(true);
    const Emitted emitted = emittedBy(dialog);
    EXPECT_DOUBLE_EQ(emitted.period, 0.001);
    EXPECT_EQ(emitted.number, 1);
    EXPECT_EQ(emitted.lastCycle, -1);
    EXPECT_EQ(emitted.riFireEach, 1);
    EXPECT_EQ(emitted.medium, "Water");
    EXPECT_DOUBLE_EQ(emitted.mediumRI, 1.33);
    EXPECT_TRUE(emitted.forceCalibration);
    EXPECT_TRUE(emitted.fluo.empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(MediumTest, OkEmitsOneEntryPerCheckedChannelAndNoRIWhenUnchecked)
{
    QSettings().setValue(LAST_NAMED_RI, "Water");
    QRIBackgroundDialog dialog({FluoChannel::GFP, FluoChannel::RFP, FluoChannel::DAPI});
    dialog.show();
    auto* acquireRI = dialog.findChild<QCheckBox*>("acquireRefractiveIndexCheckBox");
    QTest::mouseClick(acquireRI, Qt::LeftButton);
    EXPECT_FALSE(dialog.findChild<QWidget*>("mountingMediumInputForm")->isEnabled());
    dialog.findChild<QCheckBox*>("FITC")->setChecked(true);
    dialog.findChild<QCheckBox*>("DAPI")->setChecked(true);
    const Emitted emitted = emittedBy(dialog);
    EXPECT_EQ(emitted.riFireEach, 0);
    EXPECT_EQ(emitted.medium, "Water");
    EXPECT_DOUBLE_EQ(emitted.mediumRI, 1.33);
    EXPECT_FALSE(emitted.forceCalibration);
    using Entry = std::tuple<FluoChannel, int, double, int, int>;
    EXPECT_EQ(emitted.fluo,
              (std::vector<Entry>{{FluoChannel::GFP, 1, 0.001, 0, 0}, {FluoChannel::DAPI, 1, 0.001, 0, 0}}));
}

TEST_F(MediumTest, CheckedBoxesComeBackAfterOkAndNotAfterCancel)
{
    const std::vector<FluoChannel> channels{FluoChannel::GFP, FluoChannel::RFP};
    {
        QRIBackgroundDialog dialog(channels);
        dialog.show();
        dialog.findChild<QCheckBox*>("Cy5")->setChecked(true);
        dialog.findChild<QCheckBox*>("forceCalibrationCheckBox")->setChecked(true);
        dialog.findChild<QCheckBox*>("acquireRefractiveIndexCheckBox")->setChecked(false);
        emittedBy(dialog);
    }
    QSettings().sync();
    // Read back from the INI file itself, then through a new dialog.
    const QSettings stored(QSettings().fileName(), QSettings::IniFormat);
    EXPECT_EQ(
        stored.value("sarnikui/RISettings/mountingMediumGroupBox/forceCalibrationCheckBox/forceCalibrationCheckBox")
            .toString(),
        "true")
        << stored.allKeys().join(", ").toStdString();
    {
        QRIBackgroundDialog dialog(channels);
        EXPECT_TRUE(dialog.findChild<QCheckBox*>("Cy5")->isChecked());
        EXPECT_FALSE(dialog.findChild<QCheckBox*>("FITC")->isChecked());
        EXPECT_TRUE(dialog.findChild<QCheckBox*>("forceCalibrationCheckBox")->isChecked());
        EXPECT_FALSE(dialog.findChild<QCheckBox*>("acquireRefractiveIndexCheckBox")->isChecked());
        dialog.show();
        dialog.findChild<QCheckBox*>("FITC")->setChecked(true);
        dialog.findChild<QCheckBox*>("Cy5")->setChecked(false);
        QSignalSpy spy(&dialog, &QRIBackgroundDialog::dialogOk);
        QTest::mouseClick(dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel),
                          Qt::LeftButton);
        EXPECT_EQ(spy.count(), 0);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    QRIBackgroundDialog dialog(channels);
    EXPECT_TRUE(dialog.findChild<QCheckBox*>("Cy5")->isChecked());
    EXPECT_FALSE(dialog.findChild<QCheckBox*>("FITC")->isChecked());
}

TEST_F(MediumTest, Picture)
{
    QSettings().setValue(LAST_NAMED_RI, "Water");
    QRIBackgroundDialog dialog({FluoChannel::DAPI, FluoChannel::GFP});
    ASSERT_TRUE(test::showAndExpose(dialog));
    EXPECT_TRUE(zv::test::matchesScreenshot(dialog.grab().toImage(), test::screen("mounting-medium-dialog.png")));
}

} // namespace
} // namespace zv::sarnikui
