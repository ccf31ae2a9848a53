// The fluorescence set-up dialog on its own (its requests go nowhere): which tabs the offered and
// requested channels give, the requests each user step emits and their order, the warning about
// channels not set up, the list OK hands over, Return in the exposure box, and the values
// remembered through OK but not through Cancel.

#include "SarnikuiTestSupport.h"

#include <sarnikui/widgets/FluoImageViewer.h>
#include <sarnikui/widgets/QFluoSetupDialog.h>
#include <sarnikui/widgets/QFluoSetupTabWidget.h>

#include <gui/QInteractiveSlider.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/ModalDriver.h>

#include <QDialogButtonBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace zv::sarnikui {
namespace {

const std::vector<FluoChannel> OFFERED{FluoChannel::DAPI, FluoChannel::GFP, FluoChannel::RFP};

QString describe(const FluoParameters& p)
{
    return QString("%1 %2s gain %3 intensity %4 each %5")
        .arg(QString::fromStdString(fluoChannelToString(p.fluoChannel())))
        .arg(p.exposure().value().count())
        .arg(p.gain().value())
        .arg(p.intensity().value())
        .arg(p.fireEach().value());
}

/// A shown dialog whose requests, boxes and end are written down in the order they happen.
class Harness
{
public:
    explicit Harness(const QList<FluoChannel>& requested) : dialog(requested, OFFERED)
    {
        QObject::connect(&dialog, &QFluoSetupDialog::fluoParamsChanged,
                         [this](const FluoParameters& p) { events << "fluoParamsChanged " + describe(p); });
        QObject::connect(&dialog, &QFluoSetupDialog::startFluoSettings,
                         [this](const FluoParameters& p) { events << "startFluoSettings " + describe(p); });
        QObject::connect(&dialog, &QFluoSetupDialog::acquireSingleShot,
                         [this](const FluoParameters& p) { events << "acquireSingleShot " + describe(p); });
        QObject::connect(&dialog, &QFluoSetupDialog::stopFluoSettings, [this] { events << "stopFluoSettings"; });
        QObject::connect(&dialog, &QFluoSetupDialog::startWL, [this] { events << "startWL"; });
        QObject::connect(&dialog, &QFluoSetupDialog::stopWL, [this] { events << "stopWL"; });
        QObject::connect(&dialog, &QFluoSetupDialog::dialogOk, [this](const FluoParametersList& list) {
            QStringList entries;
            for (std::size_t i = 0; i < list.size(); ++i)
                entries << describe(list[i]);
            events << "dialogOk [" + entries.join(", ") + "]";
        });
        QObject::connect(&dialog, &QDialog::rejected, [this] { events << "rejected"; });
        QObject::connect(&dialog, &QDialog::accepted, [this] { events << "accepted"; });
        driver.onHandled([this](const zv::test::ModalRecord& box) {
            events << QString("box \"%1\" \"%2\" [%3]").arg(box.windowTitle, box.text, box.buttons.join(", "));
        });
        test::showAndExpose(dialog);
    }

    QTabWidget* tabs() const { return dialog.findChild<QTabWidget*>("tabWidget"); }
    QFluoSetupTabWidget* tab(const char* name) const { return dialog.findChild<QFluoSetupTabWidget*>(name); }
    QPushButton* toggle(const char* name) const { return tab(name)->findChild<QPushButton*>("toggleButton"); }
    void press(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    void select(int index) { tabs()->setCurrentIndex(index); }
    void setExposure(const char* name, int ms) { tab(name)->findChild<QSpinBox*>("exposureSpinBoxCh")->setValue(ms); }
    /// Presses OK; a box that shows is answered with answer (or, unexpected, with OK).
    void ok(const QString& answer = "OK")
    {
        zv::test::ModalAnswer reply;
        reply.button = answer;
        driver.answerNext(reply);
        press(dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok));
    }
    void cancel() { press(dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel)); }

    QFluoSetupDialog dialog;
    zv::test::ModalDriver driver{std::chrono::seconds(30)};
    QStringList events;
};

class FluoSetupDialogTest : public ::testing::Test
{
protected:
    FluoSetupDialogTest()
    {
        QCoreApplication::setOrganizationName("ZVTests");
        QCoreApplication::setApplicationName("sarnikui_tests");
        test::useApplicationLook();
    }

    zv::test::IsolatedSettings settings;
};

const QString BOX = "box \"Closing Fluorescence setup\" \"Some channels have not been set up\" [OK, Ignore]";
const QString GFP_DEFAULT = "GFP 0.03s gain 50 intensity 1 each 1";
const QString DAPI_DEFAULT = "DAPI 0.03s gain 50 intensity 1 each 1";

TEST_F(FluoSetupDialogTest, OfferedChannelsGiveTabsOfWhichTheRequestedAreEnabled)
{
    const struct
    {
        const char* name;
        QList<FluoChannel> requested;
        std::vector<bool> enabled;
        int current;
    } cases[] = {
        {"B", {FluoChannel::GFP}, {false, true, false, true}, 1},
        {"A and B", {FluoChannel::GFP, FluoChannel::DAPI}, {true, true, false, true}, 0},
        {"C twice", {FluoChannel::RFP, FluoChannel::RFP}, {false, false, true, true}, 2},
        {"nothing offered requested", {FluoChannel::OFP}, {false, false, false, true}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(c.requested);
        ASSERT_EQ(h.tabs()->count(), 4);
        QStringList titles;
        std::vector<bool> enabled;
        for (int i = 0; i < 4; ++i) {
            titles << h.tabs()->tabText(i);
            enabled.push_back(h.tabs()->isTabEnabled(i));
        }
        EXPECT_EQ(titles, QStringList({"DAPI", "FITC", "Cy5", "White Light"}));
        EXPECT_EQ(enabled, c.enabled);
        EXPECT_EQ(h.tabs()->currentIndex(), c.current);
        EXPECT_EQ(h.toggle("FITC")->text(), "Turn FITC ON");
        EXPECT_EQ(h.dialog.objectName(), "FluoSetupDialog");
        EXPECT_TRUE(h.dialog.windowFlags().testFlag(Qt::CustomizeWindowHint));
        EXPECT_FALSE(h.dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
        // Opening asks for nothing.
        EXPECT_EQ(h.events, QStringList());
    }
}

TEST_F(FluoSetupDialogTest, EachScenarioEmitsItsRequestsInOrder)
{
    using Steps = std::function<void(Harness&)>;
    const struct
    {
        const char* name;
        QList<FluoChannel> requested;
        Steps steps;
        QStringList expected;
        bool stillOpen;
    } cases[] = {
        {"B requested, OK at once",
         {FluoChannel::GFP},
         [](Harness& h) { h.ok(); },
         {"stopFluoSettings", "dialogOk [" + GFP_DEFAULT + "]", "accepted"},
         false},
        {"B live, 250 ms, snapshot refused while live, white light, back, white light, OK",
         {FluoChannel::GFP},
         [](Harness& h) {
             h.press(h.toggle("FITC"));
             EXPECT_EQ(h.toggle("FITC")->text(), "Turn FITC OFF");
             EXPECT_FALSE(h.tab("FITC")->findChild<QPushButton*>("singleshotButton")->isEnabled());
             h.setExposure("FITC", 250);
             h.select(3);
             EXPECT_EQ(h.toggle("FITC")->text(), "Turn FITC ON");
             h.select(1);
             h.press(h.tab("FITC")->findChild<QPushButton*>("singleshotButton"));
             h.select(3);
             h.ok();
         },
         {"fluoParamsChanged " + GFP_DEFAULT, "startFluoSettings " + GFP_DEFAULT,
          "fluoParamsChanged GFP 0.25s gain 50 intensity 1 each 1", "stopFluoSettings", "startWL", "stopWL",
          "acquireSingleShot GFP 0.25s gain 50 intensity 1 each 1", "startWL", "stopWL",
          "dialogOk [GFP 0.25s gain 50 intensity 1 each 1]", "accepted"},
         false},
        {"A and B, OK before B was live, OK in the box",
         {FluoChannel::DAPI, FluoChannel::GFP},
         [](Harness& h) { h.ok("OK"); },
         {BOX},
         true},
        {"A and B, OK before B was live, Ignore",
         {FluoChannel::DAPI, FluoChannel::GFP},
         [](Harness& h) { h.ok("Ignore"); },
         {BOX, "stopFluoSettings", "dialogOk [" + DAPI_DEFAULT + ", " + GFP_DEFAULT + "]", "accepted"},
         false},
        {"A and B, B live and off again, OK",
         {FluoChannel::DAPI, FluoChannel::GFP},
         [](Harness& h) {
             h.select(1);
             h.press(h.toggle("FITC"));
             h.press(h.toggle("FITC"));
             h.ok();
         },
         {"fluoParamsChanged " + GFP_DEFAULT, "startFluoSettings " + GFP_DEFAULT, "stopFluoSettings",
          "stopFluoSettings", "dialogOk [" + DAPI_DEFAULT + ", " + GFP_DEFAULT + "]", "accepted"},
         false},
        {"B, gain and intensity follow the current tab",
         {FluoChannel::GFP},
         [](Harness& h) {
             h.tab("FITC")->findChild<QInteractiveSlider*>("gainSliderCh")->setValue(70);
             h.tab("FITC")->findChild<QInteractiveSlider*>("intensitySliderCh")->setValue(0);   // clamped to 1
             h.tab("FITC")->findChild<QInteractiveSlider*>("intensitySliderCh")->setValue(140); // clamped to 100
         },
         {"fluoParamsChanged GFP 0.03s gain 70 intensity 1 each 1",
          "fluoParamsChanged GFP 0.03s gain 70 intensity 100 each 1"},
         true},
        {"B live, Cancel",
         {FluoChannel::GFP},
         [](Harness& h) {
             h.press(h.toggle("FITC"));
             h.cancel();
         },
         {"fluoParamsChanged " + GFP_DEFAULT, "startFluoSettings " + GFP_DEFAULT, "stopFluoSettings", "rejected",
          "stopFluoSettings"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each scenario starts from a clean store: OK remembers the values.
        QSettings().remove("sarnikui");
        Harness h(c.requested);
        c.steps(h);
        EXPECT_EQ(h.events, c.expected) << h.events.join("\n").toStdString();
        EXPECT_EQ(h.dialog.isVisible(), c.stillOpen);
    }
}

TEST_F(FluoSetupDialogTest, ReturnInTheExposureBoxDoesNotCloseTheDialog)
{
    Harness h({FluoChannel::GFP});
    auto* box = h.tab("FITC")->findChild<QSpinBox*>("exposureSpinBoxCh");
    ASSERT_TRUE(h.dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->isDefault());
    QTest::keyClicks(box, "5");
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter})
        QTest::keyClick(box, key);
    EXPECT_TRUE(h.dialog.isVisible());
    EXPECT_EQ(h.dialog.result(), QDialog::Rejected); // never accepted
    EXPECT_FALSE(h.events.contains("accepted"));
    // Other keys reach the box.
    EXPECT_NE(box->value(), 30);
}

TEST_F(FluoSetupDialogTest, OkRemembersTheTabsValuesAndCancelDoesNot)
{
    {
        Harness h({FluoChannel::GFP});
        h.setExposure("FITC", 250);
        h.tab("FITC")->findChild<QInteractiveSlider*>("gainSliderCh")->setValue(64);
        h.ok();
        ASSERT_EQ(h.dialog.result(), QDialog::Accepted);
    }
    QSettings stored;
    EXPECT_TRUE(stored.contains("sarnikui/FluoSetupDialog/_Size"));
    EXPECT_TRUE(stored.contains("sarnikui/FluoSetupDialog/_Pos"));
    QStringList exposureKeys;
    for (const QString& key : stored.allKeys())
        if (key.startsWith("sarnikui/FluoSetupDialog/") && key.endsWith("/FITC/exposureSpinBoxCh/exposureSpinBoxCh"))
            exposureKeys << key;
    ASSERT_EQ(exposureKeys.size(), 1) << stored.allKeys().join(" ").toStdString();
    EXPECT_EQ(stored.value(exposureKeys[0]).toInt(), 250);
    {
        Harness h({FluoChannel::GFP});
        EXPECT_EQ(h.tab("FITC")->getExposure(), 250);
        EXPECT_EQ(h.tab("FITC")->getGain(), 64);
        h.setExposure("FITC", 400);
        h.cancel();
        ASSERT_EQ(h.dialog.result(), QDialog::Rejected);
    }
    Harness h({FluoChannel::GFP});
    EXPECT_EQ(h.tab("FITC")->getExposure(), 250);
    h.ok();
    EXPECT_EQ(h.events.filter("dialogOk"), QStringList({"dialogOk [GFP 0.25s gain 64 intensity 1 each 1]"}));
}

TEST_F(FluoSetupDialogTest, ImagesReachTheViewerAndAChannelTabClearsIt)
{
    Harness h({FluoChannel::GFP});
    const FluoImageViewerEmbed* view = h.dialog.viewer()->embedded();
    ASSERT_NE(view->image(), nullptr);
    EXPECT_EQ(view->image()->size(), QSize(1, 1));
    EXPECT_EQ(view->image()->pixelIndex(0, 0), 0);
    h.select(3);
    auto pixels = std::make_unique<unsigned char[]>(6);
    for (int i = 0; i < 6; ++i)
        pixels[i] = static_cast<unsigned char>(10 * (i + 1));
    h.dialog.onNewWhiteLightImage(framedata::WhiteLight({2, 3}, std::move(pixels), annotations::Annotations()));
    ASSERT_EQ(view->image()->size(), QSize(3, 2));
    EXPECT_EQ(view->image()->pixelIndex(0, 1), 40);
    h.select(1);
    EXPECT_EQ(view->image()->size(), QSize(1, 1));
}

} // namespace
} // namespace zv::sarnikui
