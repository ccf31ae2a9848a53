// The microscope options dialog fed with capabilities reports: the configuration list and its
// channel rows, the no-options hint, the stage line, acquiringPossible, and Apply without a
// change; and a picture.

#include "SarnikuiTestSupport.h"

#include <sarnikui/widgets/QMicroscopeOptions.h>

#include <testsupport/Screenshot.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace zv::sarnikui {
namespace {

using devices::CapabilitiesDescription;
using devices::FluoModuleConfiguration;

CapabilitiesDescription report(bool microscope, bool module, const std::string& active, bool stage = true)
{
    const CapabilitiesDescription::AvailableFluoModuleConfigurations configurations(
        std::vector<FluoModuleConfiguration>{
            FluoModuleConfiguration("Three", {FluoChannel::DAPI, FluoChannel::GFP, FluoChannel::RFP}),
            FluoModuleConfiguration("Two", {FluoChannel::GFP, FluoChannel::OFP})});
    return CapabilitiesDescription("ZVK2", true, microscope, module, configurations, active, stage);
}

class OptionsTest : public ::testing::Test
{
protected:
    OptionsTest() { test::useApplicationLook(); }

    void send(const CapabilitiesDescription& capabilities)
    {
        ASSERT_TRUE(QMetaObject::invokeMethod(&dialog, "onCapabilities", Qt::DirectConnection,
                                              Q_ARG(zv::devices::CapabilitiesDescription, capabilities)));
    }
    /// The channel grid as "label|filter" rows.
    QStringList rows() const
    {
        auto* grid = dialog.findChild<QGridLayout*>("channelDescription");
        QStringList result;
        for (int row = 0; row < grid->rowCount(); ++row) {
            auto* left = grid->itemAtPosition(row, 0);
            auto* right = grid->itemAtPosition(row, 1);
            if (!left || !right)
                continue;
            result << qobject_cast<QLabel*>(left->widget())->text() + "|"
                          + qobject_cast<QLabel*>(right->widget())->text();
        }
        return result;
    }
    QString text(const char* name) const { return dialog.findChild<QLabel*>(name)->text(); }

    // No facade: every path tested here must leave it alone.
    QMicroscopeOptions dialog{nullptr};
};

TEST_F(OptionsTest, BeforeAnyReportTheFormsTextsShow)
{
    EXPECT_EQ(dialog.objectName(), "MicroscopeOptions");
    EXPECT_EQ(dialog.windowFlags() & (Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
              Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    EXPECT_EQ(text("labelMS"), "Connecting...");
    EXPECT_EQ(text("microscopeSN"), "No microscope connected");
    EXPECT_EQ(text("noOptionsLabel"), "No options available");
}

TEST_F(OptionsTest, WithoutModuleTheGroupHidesAndTheHintShows)
{
    dialog.show();
    QSignalSpy possible(&dialog, &QMicroscopeOptions::acquiringPossible);
    send(report(true, false, "", false));
    EXPECT_FALSE(dialog.findChild<QWidget*>("fluoChannelSettings")->isVisible());
    EXPECT_TRUE(dialog.findChild<QWidget*>("noOptionsLabel")->isVisible());
    EXPECT_EQ(dialog.findChild<QComboBox*>("selectChannelConfiguration")->count(), 0);
    EXPECT_EQ(text("labelMS"), "Not connected");
    ASSERT_EQ(possible.count(), 1);
    EXPECT_TRUE(possible.at(0).at(0).toBool());
}

TEST_F(OptionsTest, TheActiveConfigurationListsItsChannelsAndAnotherChoiceReplacesThem)
{
    dialog.show();
    send(report(true, true, "Three"));
    auto* combo = dialog.findChild<QComboBox*>("selectChannelConfiguration");
    EXPECT_TRUE(dialog.findChild<QWidget*>("fluoChannelSettings")->isVisible());
    EXPECT_FALSE(dialog.findChild<QWidget*>("noOptionsLabel")->isVisible());
    EXPECT_EQ(combo->currentText(), "Three");
    EXPECT_EQ(rows(), QStringList({"channel 1:|DAPI", "channel 2:|GFP", "channel 3:|RFP"}));
    EXPECT_EQ(text("labelMS"), "Connected");
    combo->setCurrentIndex(1);
    emit combo->activated(1);
    EXPECT_EQ(rows(), QStringList({"channel 1:|GFP", "channel 2:|OFP"}));
}

TEST_F(OptionsTest, AnUnknownActiveConfigurationLeavesTheFirstApplied)
{
    dialog.show();
    send(report(true, true, "Gone"));
    EXPECT_EQ(dialog.findChild<QComboBox*>("selectChannelConfiguration")->currentText(), "Three");
    EXPECT_EQ(rows().size(), 3);
    // The first is the applied one as well: Apply changes nothing (the facade is not reached).
    dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Apply)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(OptionsTest, ApplyOnTheReportedConfigurationCallsNothingAndCancelRejects)
{
    for (int i = 0; i < 3; ++i)
        send(report(true, true, "Two"));
    dialog.show();
    dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Apply)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    dialog.show();
    dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(OptionsTest, AcquiringPossibleFollowsTheConnectedFlag)
{
    QSignalSpy possible(&dialog, &QMicroscopeOptions::acquiringPossible);
    send(report(false, true, "Three"));
    send(report(true, false, ""));
    ASSERT_EQ(possible.count(), 2);
    EXPECT_FALSE(possible.at(0).at(0).toBool());
    EXPECT_TRUE(possible.at(1).at(0).toBool());
}

TEST_F(OptionsTest, TheDescriptionGivesTheSerialNumber)
{
    const MicroscopeDescription description("ZVK2", "ZV-0042", "1.0", 2);
    ASSERT_TRUE(QMetaObject::invokeMethod(&dialog, "onDescription", Qt::DirectConnection,
                                          Q_ARG(zv::MicroscopeDescription, description)));
    EXPECT_EQ(text("microscopeSN"), "ZV-0042");
}

TEST_F(OptionsTest, Picture)
{
    // Built after the application look is installed, as in the application.
    QMicroscopeOptions options(nullptr);
    ASSERT_TRUE(test::showAndExpose(options));
    ASSERT_TRUE(QMetaObject::invokeMethod(&options, "onCapabilities", Qt::DirectConnection,
                                          Q_ARG(zv::devices::CapabilitiesDescription, report(true, true, "Three"))));
    // A fixed size: the size hint may differ by a pixel or two with what the process showed before.
    options.resize(353, 300);
    EXPECT_TRUE(test::waitFor([&options] {
        const auto labels = options.findChild<QWidget*>("groupBox_2")->findChildren<QLabel*>();
        return options.size() == QSize(353, 300) && labels.size() == 6
               && std::all_of(labels.begin(), labels.end(), [](QLabel* label) { return label->isVisible(); });
    }));
    EXPECT_TRUE(zv::test::matchesScreenshot(options.grab().toImage(), test::screen("microscope-options.png")));
}

} // namespace
} // namespace zv::sarnikui
