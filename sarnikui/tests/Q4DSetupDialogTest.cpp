// The time-lapse set-up: the record that OK emits for each tempo and finish condition, the
// remembered choices, the channel rows, the three user errors, and a picture.

#include "SarnikuiTestSupport.h"

#include <sarnikui/widgets/Fluo4DSpeedConfigurationWidget.h>
#include <sarnikui/widgets/Q4DSetupDialog.h>

#include <definitions/acquisition/MountingMediumEnumerator.h>

#include <testsupport/IsolatedSettings.h>
#include <testsupport/Screenshot.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace zv::sarnikui {
namespace {

using namespace std::chrono_literals;

class SetupTest : public ::testing::Test
{
protected:
    SetupTest()
    {
        QCoreApplication::setOrganizationName("ZVTests");
        QCoreApplication::setApplicationName("sarnikui_tests");
        resetMountingMediums();
        QSettings().setValue("CustomBackgroundRI/lastNamedRI", "Water");
        test::useApplicationLook();
    }
    ~SetupTest() override { resetMountingMediums(); }

    static void set(QDialog& dialog, const char* name, int value)
    {
        dialog.findChild<QSpinBox*>(name)->setValue(value);
    }
    static void check(QDialog& dialog, const char* name, bool on = true)
    {
        dialog.findChild<QAbstractButton*>(name)->setChecked(on);
    }
    static std::optional<AcquisitionSettings> ok(QDialog& dialog)
    {
        QSignalSpy spy(&dialog, SIGNAL(dialogOk(AcquisitionSettings)));
        QTest::mouseClick(dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
        if (spy.count() != 1)
            return std::nullopt;
        return spy.at(0).at(0).value<AcquisitionSettings>();
    }

    zv::test::IsolatedSettings settings;
};

TEST_F(SetupTest, TempoAndFinishConditionGiveThePeriodAndTheCount)
{
    const struct
    {
        const char* label;
        bool custom;
        int periodSeconds;
        bool automatic;
        int stopHours;
        double minimumSeconds;
        double expectedPeriod;
        int expectedCount;
    } cases[] = {
        {"max speed, manual", false, 0, false, 0, 2.0, -0.001, -1},
        {"1 h at 60 s", true, 60, true, 1, 2.0, 60.0, 61},
        {"1 h at 2 s, 2500 ms minimum", true, 2, true, 1, 2.5, 2.0, 1441},
        {"custom 0:0:0, manual", true, 0, false, 0, 2.0, 0.0, -1},
        {"max speed, 1 h with 2500 ms minimum", false, 0, true, 1, 2.5, -0.001, 1441},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Q4DSetupDialog dialog({FluoChannel::GFP}, std::chrono::duration<double>(c.minimumSeconds));
        dialog.show();
        set(dialog, "riFireEachSeconds", c.periodSeconds);
        check(dialog, c.custom ? "customSpeed" : "maxSpeed");
        dialog.findChild<Fluo4DSpeedConfigurationWidget*>()->findChild<QCheckBox*>("checkBox")->setChecked(true);
        set(dialog, "stopAfterHours", c.stopHours);
        check(dialog, c.automatic ? "automaticStop" : "manualStop");
        const auto emitted = ok(dialog);
        ASSERT_TRUE(emitted);
        EXPECT_DOUBLE_EQ(emitted->measurementPeriod().value().count(), c.expectedPeriod);
        EXPECT_EQ(emitted->measurementNumber().value(), c.expectedCount);
        EXPECT_EQ(emitted->lastKnownCycle().value(), -1);
        EXPECT_EQ(emitted->areas()[0].fluoConfiguration().size(), c.custom ? 1u : 0u);
        EXPECT_EQ(emitted->mountingMediumName().value(), "Water");
        EXPECT_DOUBLE_EQ(emitted->mountingMediumRI().value().value, 1.33);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
}

TEST_F(SetupTest, CheckedChannelRowsBecomeTheFluorescenceListInCustomSpeed)
{
    Q4DSetupDialog dialog({FluoChannel::DAPI, FluoChannel::GFP, FluoChannel::RFP}, 2s);
    dialog.show();
    auto* fluoGroup = dialog.findChild<QWidget*>("fluoGroup");
    EXPECT_FALSE(fluoGroup->isEnabled());
    set(dialog, "riFireEachMinutes", 1); // editing selects the custom speed
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("customSpeed")->isChecked());
    EXPECT_TRUE(fluoGroup->isEnabled());
    auto* dapi = dialog.findChild<QWidget*>("DAPIFluo4DSpeedConfigurationWidget");
    auto* rfp = dialog.findChild<QWidget*>("RFPFluo4DSpeedConfigurationWidget");
    ASSERT_NE(dapi, nullptr);
    ASSERT_NE(rfp, nullptr);
    EXPECT_EQ(rfp->findChild<QCheckBox*>("checkBox")->text(), "Cy5");
    QTest::mouseClick(rfp->findChild<QCheckBox*>("checkBox"), Qt::LeftButton);
    EXPECT_TRUE(rfp->findChild<QSpinBox*>("spinBox")->isEnabled());
    rfp->findChild<QSpinBox*>("spinBox")->setValue(3);
    dapi->findChild<QCheckBox*>("checkBox")->setChecked(true);
    check(dialog, "riAcquire", false);
    EXPECT_FALSE(dialog.findChild<QWidget*>("riSpeedInput")->isEnabled());
    EXPECT_FALSE(dialog.findChild<QWidget*>("riMountingMediumForm")->isEnabled());
    EXPECT_FALSE(dialog.findChild<QWidget*>("forceCalibrationCheckBox")->isEnabled());
    const auto emitted = ok(dialog);
    ASSERT_TRUE(emitted);
    EXPECT_DOUBLE_EQ(emitted->measurementPeriod().value().count(), 60.0);
    EXPECT_EQ(emitted->areas()[0].riFireEach().value(), 0);
    EXPECT_EQ(emitted->mountingMediumName().value(), "Water");
    const auto& list = emitted->areas()[0].fluoConfiguration();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].fluoChannel(), FluoChannel::DAPI);
    EXPECT_EQ(list[0].fireEach().value(), 1);
    EXPECT_EQ(list[1].fluoChannel(), FluoChannel::RFP);
    EXPECT_EQ(list[1].fireEach().value(), 3);
    EXPECT_DOUBLE_EQ(list[1].exposure().value().count(), 0.001);
    EXPECT_EQ(list[1].gain().value(), 0);
    EXPECT_EQ(list[1].intensity().value(), 0);
}

TEST_F(SetupTest, WithoutChannelsTheRateRowIsGoneAndRIFiresEachFrame)
{
    {
        Q4DSetupDialog dialog({FluoChannel::GFP}, 2s);
        check(dialog, "riAcquire", false);
        ASSERT_TRUE(ok(dialog));
    }
    Q4DSetupDialog dialog({}, 2s);
    dialog.show();
    EXPECT_EQ(dialog.findChild<QWidget*>("fluoGroup"), nullptr);
    EXPECT_FALSE(dialog.findChild<QWidget*>("riAcquire")->isVisible());
    EXPECT_FALSE(dialog.findChild<QWidget*>("riSpeedInput")->isVisible());
    const auto emitted = ok(dialog);
    ASSERT_TRUE(emitted);
    EXPECT_EQ(emitted->areas()[0].riFireEach().value(), 1);
    EXPECT_TRUE(emitted->areas()[0].fluoConfiguration().empty());
}

TEST_F(SetupTest, ConfirmedChoicesComeBackWithoutFlippingAndCancelStoresNothing)
{
    {
        Q4DSetupDialog dialog({FluoChannel::GFP}, 2s);
        set(dialog, "riFireEachSeconds", 30);
        set(dialog, "stopAfterMinutes", 5);
        check(dialog, "maxSpeed"); // the values stay, the tempo goes back
        ASSERT_TRUE(ok(dialog));
    }
    {
        Q4DSetupDialog dialog({FluoChannel::GFP}, 2s);
        EXPECT_TRUE(dialog.findChild<QRadioButton*>("maxSpeed")->isChecked());
        EXPECT_TRUE(dialog.findChild<QRadioButton*>("automaticStop")->isChecked());
        EXPECT_EQ(dialog.findChild<QSpinBox*>("riFireEachSeconds")->value(), 30);
        EXPECT_EQ(dialog.findChild<QSpinBox*>("stopAfterMinutes")->value(), 5);
        check(dialog, "manualStop");
        dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    Q4DSetupDialog dialog({FluoChannel::GFP}, 2s);
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("automaticStop")->isChecked());
}

TEST_F(SetupTest, TheMaxSpeedModeNamesTheInstrumentsTimeOfAFrame)
{
    const struct
    {
        double minimumSeconds;
        const char* label;
    } cases[] = {
        {2.0, "Max Speed Mode (2s/frame)"},
        {5.0, "Max Speed Mode (5s/frame)"},
        {2.5, "Max Speed Mode (2.5s/frame)"},
        {0.5, "Max Speed Mode (0.5s/frame)"},
        // An instrument that does not tell: no time is promised.
        {0.0, "Max Speed Mode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Q4DSetupDialog dialog({FluoChannel::GFP}, std::chrono::duration<double>(c.minimumSeconds));
        EXPECT_EQ(dialog.findChild<QRadioButton*>("maxSpeed")->text().toStdString(), c.label);
    }
}

TEST_F(SetupTest, ARequestTheCheckRefusesKeepsTheDialogOpenWithItsChoicesAndStoresNothing)
{
    Q4DSetupDialog dialog({FluoChannel::GFP}, 5s);
    std::vector<AcquisitionSettings> checked;
    bool refuse = true;
    dialog.setCheck([&](const AcquisitionSettings& settings) {
        checked.push_back(settings);
        return !refuse;
    });
    dialog.show();
    set(dialog, "riFireEachSeconds", 3);
    EXPECT_FALSE(ok(dialog)) << "a refused request was emitted";
    ASSERT_EQ(checked.size(), 1u);
    EXPECT_DOUBLE_EQ(checked[0].measurementPeriod().value().count(), 3.0);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.findChild<QSpinBox*>("riFireEachSeconds")->value(), 3);
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("customSpeed")->isChecked());
    {
        Q4DSetupDialog next({FluoChannel::GFP}, 5s);
        EXPECT_EQ(next.findChild<QSpinBox*>("riFireEachSeconds")->value(), 0) << "the refused choices were stored";
    }

    // Mended in place, the request goes.
    set(dialog, "riFireEachSeconds", 6);
    refuse = false;
    const auto emitted = ok(dialog);
    ASSERT_TRUE(emitted);
    EXPECT_DOUBLE_EQ(emitted->measurementPeriod().value().count(), 6.0);
    EXPECT_EQ(checked.size(), 2u);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(SetupTest, TheThreeUserErrorsCarryTheirTexts)
{
    const struct
    {
        ZVError error;
        const char* problem;
        const char* action;
    } cases[] = {
        {makeNothingToAcquireError(), "err.4.2 Nothing to acquire",
         "You must select at least Refractive Index or one Fluorescence channel."},
        {makeMeasurementEachTimeError(), "err.4.2 Not valid acquisition settings",
         "At least one measurement (Fluo or RI) must be performed each time"},
        {makeAcquisitionSpeedError(5600), "err.4.2 Invalid acquisition speed",
         "The selected acquisition speed is too fast given the configured channels. Minimum acquisition speed given "
         "your settings would be 5600ms."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        EXPECT_EQ(c.error.type, ZVError::Warning);
        EXPECT_EQ(c.error.problem, c.problem);
        EXPECT_EQ(c.error.userAction, c.action);
        EXPECT_EQ(c.error.explanation, "");
        EXPECT_EQ(c.error.actions, std::vector<ZVError::Action>{ZVError::Ok});
    }
    EXPECT_TRUE(makeAcquisitionSpeedError(-3).userAction.ends_with("would be -3ms."));
}

TEST_F(SetupTest, Picture)
{
    Q4DSetupDialog dialog({FluoChannel::DAPI, FluoChannel::GFP}, 2s);
    ASSERT_TRUE(test::showAndExpose(dialog));
    EXPECT_TRUE(zv::test::matchesScreenshot(dialog.grab().toImage(), test::screen("time-lapse-dialog.png")));
}

} // namespace
} // namespace zv::sarnikui
