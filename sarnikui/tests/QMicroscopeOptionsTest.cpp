// The microscope options dialog fed with capabilities reports: the configuration list and its
// channel rows, the no-options hint, the stage line, acquiringPossible, and Apply without a
// change; and a picture. Then against the acquisition interface of a system on the emulated
// microscope, where an Apply switches the fluorescence module's configuration. The registration
// of emulated devices is process-wide: each system runs in a fresh process.

#include "SarnikuiTestSupport.h"

#include <sarnikui/widgets/QMicroscopeOptions.h>

#include <system/ZVSystem.h>

#include <acquisition/Api.h>
#include <definitions/sarnik/zv_paths.h>
#include <foundation/ThreadUtils.h>
#include <devices/Morvane.h>
#include <hardware/factory/HardwareArguments.h>
#include <hardware/testing/CameraMockData.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/Screenshot.h>
#include <zvtools/CommandLineParser.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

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
    // The channels under the names the set-up dialogs give them.
    EXPECT_EQ(rows(), QStringList({"channel 1:|DAPI", "channel 2:|FITC", "channel 3:|Cy5"}));
    EXPECT_EQ(text("labelMS"), "Connected");
    combo->setCurrentIndex(1);
    emit combo->activated(1);
    EXPECT_EQ(rows(), QStringList({"channel 1:|FITC", "channel 2:|TRITC"}));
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

/// The dialog on the acquisition interface of a system whose emulated microscope the command
/// line's hardware options choose (the camera plays its mock data), built as the main window
/// builds it before the microscope reports anything.
class SystemOptionsTest : public ::testing::Test
{
protected:
    SystemOptionsTest()
    {
        zv::setupStandardFolders(false);
        test::useApplicationLook();
    }
    ~SystemOptionsTest() override
    {
        dialog.reset();
        system.reset();
    }

    void start(const QStringList& hardwareOptions)
    {
        devices::testing::useCameraMockData();
        CommandLineParser parser;
        devices::IHardwareArguments& arguments = devices::registerArguments(parser);
        ASSERT_TRUE(parser.parse(QStringList{"program"} + hardwareOptions));
        system = std::make_unique<ZVSystem>(true);
        const std::set<ZvModel> everyModel{ZvModel::ZVK3, ZvModel::ZV09, ZvModel::ZVK4,
                                           ZvModel::ZVK1, ZvModel::ZVK2, ZvModel::ZVK6};
        system->initialize_device(static_cast<devices::EmulationZvModel>(arguments.zvEmulation()), true, everyModel,
                                  {});
        api = &system->acquisitionApi();
        dialog = std::make_unique<QMicroscopeOptions>(api);
        dialog->addApiConnections();
        possible = std::make_unique<QSignalSpy>(dialog.get(), &QMicroscopeOptions::acquiringPossible);
        QObject::connect(api, &acquisition::Api::morvaneCapabilitiesChanged, dialog.get(),
                         [this](const devices::CapabilitiesDescription& capabilities) {
                             reported.push_back(capabilities.selectedFluoFilterConfiguration().value());
                         });
        ASSERT_TRUE(test::waitFor([this] { return system->morvane().isConfigured(); }, std::chrono::seconds(60)));
    }

    /// Waits until what the interface has handed to the microscope so far has run and its answer
    /// has come back to this thread: the microscope's thread and this one take their events in
    /// the order they were posted.
    bool drained()
    {
        // Both hand-overs are ones the thread sanitizer sees (Qt's own queued calls are not).
        auto done = std::make_shared<std::atomic<bool>>(false);
        QObject* home = QCoreApplication::instance();
        postTo(&system->morvane(), [home, done] { postTo(home, [done] { *done = true; }); });
        return test::waitFor([done] { return done->load(); }, std::chrono::seconds(60));
    }

    /// Waits until the microscope is connected and its stage has announced itself, and what they
    /// reported on the way has come back here: a stage that comes up after the connection reports
    /// capabilities of its own, later on a loaded machine.
    bool settled()
    {
        devices::Morvane& microscope = system->morvane();
        const auto up = [this, &microscope] {
            return api->capabilities().hasMorvaneConnected().value() && microscope.stageIsReady();
        };
        return test::waitFor(up, std::chrono::seconds(60)) && drained();
    }

    QComboBox* combo() const { return dialog->findChild<QComboBox*>("selectChannelConfiguration"); }
    void clickApply() const
    {
        dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Apply)->click();
    }

    zv::test::IsolatedSettings settings;
    std::unique_ptr<ZVSystem> system;
    acquisition::Api* api = nullptr;
    std::unique_ptr<QMicroscopeOptions> dialog;
    std::unique_ptr<QSignalSpy> possible;
    /// The selected configuration of every capabilities report of the interface, in order.
    std::vector<std::string> reported;
};

TEST_F(SystemOptionsTest, OnTheEmulatedModuleOneApplyOnAnotherConfigurationSwitchesOnceWhateverTheReportsBefore)
{
    if (!zv::test::inFreshProcess())
        return;
    start({"--zv", "ZVK2", "--fluo", "MOCK", "--stage", "MOCK"});
    ASSERT_FALSE(HasFatalFailure());
    // The reports counted below are only those of the requests: the stage's own comes first.
    ASSERT_TRUE(settled());
    ASSERT_TRUE(test::waitFor([this] { return combo()->count() > 1; }, std::chrono::seconds(60)));
    dialog->show();
    EXPECT_TRUE(dialog->findChild<QWidget*>("fluoChannelSettings")->isVisible());
    EXPECT_FALSE(dialog->findChild<QWidget*>("noOptionsLabel")->isVisible());
    ASSERT_TRUE(possible->count() > 0);
    EXPECT_TRUE(possible->last().at(0).toBool());
    EXPECT_EQ(possible->last().at(0).toBool(), api->capabilities().hasMorvaneConnected().value());

    const devices::CapabilitiesDescription before = api->capabilities();
    const std::string active = before.selectedFluoFilterConfiguration().value();
    EXPECT_EQ(combo()->currentText().toStdString(), active);
    int other = -1;
    for (int i = 0; i < combo()->count() && other < 0; ++i)
        if (combo()->itemText(i).toStdString() != active)
            other = i;
    ASSERT_GE(other, 0);
    const std::string otherName = combo()->itemText(other).toStdString();

    // Several reports of the same configuration, each through the microscope.
    reported.clear();
    for (int i = 0; i < 3; ++i)
        api->changeFluoConfiguration(QString::fromStdString(active));
    ASSERT_TRUE(drained());
    ASSERT_EQ(reported, std::vector<std::string>(3, active));
    EXPECT_EQ(combo()->currentText().toStdString(), active);

    // Apply on the same configuration hands nothing to the microscope.
    reported.clear();
    dialog->show();
    clickApply();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    ASSERT_TRUE(drained());
    EXPECT_TRUE(reported.empty());

    // Another one: exactly one switch, announced once, and the dialog follows it.
    dialog->show();
    combo()->setCurrentIndex(other);
    emit combo()->activated(other);
    clickApply();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    ASSERT_TRUE(drained());
    EXPECT_EQ(reported, std::vector<std::string>{otherName});
    EXPECT_EQ(api->capabilities().selectedFluoFilterConfiguration().value(), otherName);
    EXPECT_EQ(combo()->currentText().toStdString(), otherName);

    // The switched-to configuration is the applied one now.
    reported.clear();
    dialog->show();
    clickApply();
    ASSERT_TRUE(drained());
    EXPECT_TRUE(reported.empty());
}

TEST_F(SystemOptionsTest, WithoutAFluorescenceModuleThereAreNoOptions)
{
    if (!zv::test::inFreshProcess())
        return;
    start({"--zv", "ZVK2", "--fluo", "OFF", "--stage", "MOCK"});
    ASSERT_FALSE(HasFatalFailure());
    // The reports before the microscope connected said acquiring was not possible.
    ASSERT_TRUE(test::waitFor([this] { return possible->count() > 0 && possible->last().at(0).toBool(); },
                              std::chrono::seconds(60)));
    ASSERT_TRUE(settled());
    dialog->show();
    EXPECT_FALSE(api->capabilities().hasFluoModuleConnected().value());
    EXPECT_FALSE(dialog->findChild<QWidget*>("fluoChannelSettings")->isVisible());
    EXPECT_TRUE(dialog->findChild<QWidget*>("noOptionsLabel")->isVisible());
    EXPECT_EQ(dialog->findChild<QLabel*>("noOptionsLabel")->text(), "No options available");
    EXPECT_EQ(combo()->count(), 0);
    EXPECT_EQ(possible->last().at(0).toBool(), api->capabilities().hasMorvaneConnected().value());
    // Apply with nothing to choose hands nothing to the microscope.
    reported.clear();
    clickApply();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    ASSERT_TRUE(drained());
    EXPECT_TRUE(reported.empty());
}

} // namespace
} // namespace zv::sarnikui
