// Stored widget state: what store writes where, what read restores, and what both skip.

#include <gui/QInteractiveSlider.h>
#include <gui/WidgetStateStoring.h>

#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <memory>

namespace {

namespace wss = zv::WidgetStateStoring;

/// Dialog "D": a check box, spin box, line edit and slider as direct children; a radio button,
/// combo box and double spin box inside the group box "group"; a check box inside an unnamed
/// container; an unnamed check box.
struct Dialog
{
    // The name becomes a part of every settings key, as in "sarnikui/D/spin/spin". Two dialogs
    // with the same name therefore share their stored state, which is how the tests restore into a
    // fresh one.
    explicit Dialog(const QString& name = QStringLiteral("D"))
    {
        widget.setObjectName(name);
        check = named<QCheckBox>("check", &widget);
        spin = named<QSpinBox>("spin", &widget);
        edit = named<QLineEdit>("edit", &widget);
        slider = named<QInteractiveSlider>("slider", &widget);
        slider->setDefault(true);
        group = named<QGroupBox>("group", &widget);
        radio = named<QRadioButton>("radio", group);
        combo = named<QComboBox>("combo", group);
        // Three items make index 2 valid, both in fill and when it is restored.
        combo->addItems({"zero", "one", "two"});
        doubleSpin = named<QDoubleSpinBox>("doubleSpin", group);
        // Left without a name on purpose of the tests: it cuts off hiddenCheck, which has a name
        // of its own but is neither stored nor restored.
        container = new QWidget(&widget);
        hiddenCheck = named<QCheckBox>("hiddenCheck", container);
        unnamedCheck = new QCheckBox(&widget);
    }

    template <class W>
    static W* named(const char* name, QWidget* parent)
    {
        auto* w = new W(parent);
        w->setObjectName(QString::fromLatin1(name));
        return w;
    }

    // The check boxes, numbers, text and combo index differ from what a new dialog shows, so a
    // restored value cannot be mistaken for an untouched one.
    void fill()
    {
        widget.resize(320, 240);
        widget.move(40, 50);
        check->setChecked(true);
        spin->setValue(7);
        edit->setText(QStringLiteral("Zellkern – µm"));
        slider->setValue(30);
        radio->setChecked(true);
        combo->setCurrentIndex(2);
        doubleSpin->setValue(2.5);
        hiddenCheck->setChecked(true);
        unnamedCheck->setChecked(true);
    }

    QDialog widget;
    QCheckBox* check;
    QSpinBox* spin;
    QLineEdit* edit;
    QInteractiveSlider* slider;
    QGroupBox* group;
    QRadioButton* radio;
    QComboBox* combo;
    QDoubleSpinBox* doubleSpin;
    QWidget* container;
    QCheckBox* hiddenCheck;
    QCheckBox* unnamedCheck;
};

class WidgetState : public ::testing::Test
{
protected:
    // Google Test builds a new fixture for each test, so this member exists before the body opens
    // any QSettings and outlasts them all.
    zv::test::IsolatedSettings m_settings;
};

TEST_F(WidgetState, StoreWritesGeometryAndEveryNamedControlUnderItsGroups)
{
    Dialog dialog;
    dialog.fill();
    wss::store(&dialog.widget, wss::SARNIKUI);
    QSettings settings;
    // Size and position sit directly in the dialog's group. A control gets a group of its own name
    // holding a key of the same name, and a named group box adds one more level, as in
    // "group/radio/radio".
    EXPECT_EQ(settings.value("sarnikui/D/_Size").toSize(), QSize(320, 240));
    EXPECT_EQ(settings.value("sarnikui/D/_Pos").toPoint(), QPoint(40, 50));
    EXPECT_EQ(settings.value("sarnikui/D/check/check").toBool(), true);
    EXPECT_EQ(settings.value("sarnikui/D/spin/spin").toInt(), 7);
    EXPECT_EQ(settings.value("sarnikui/D/edit/edit").toString(), QStringLiteral("Zellkern – µm"));
    EXPECT_EQ(settings.value("sarnikui/D/slider/slider").toInt(), 30);
    EXPECT_EQ(settings.value("sarnikui/D/group/radio/radio").toBool(), true);
    EXPECT_EQ(settings.value("sarnikui/D/group/combo/combo").toInt(), 2);
    EXPECT_EQ(settings.value("sarnikui/D/group/doubleSpin/doubleSpin").toDouble(), 2.5);
    EXPECT_FALSE(settings.contains("sarnikui/D/group/group"));
    // Searches all keys, because a value from below the unnamed container could turn up under any
    // path.
    for (const QString& key : settings.allKeys())
        EXPECT_FALSE(key.contains("hiddenCheck")) << key.toStdString();
}

TEST_F(WidgetState, ReadRestoresWhatStoreWrote)
{
    {
        // The inner scope destroys the first dialog before the second exists, so the values can
        // only travel through the settings.
        Dialog stored;
        stored.fill();
        wss::store(&stored.widget, wss::SARNIKUI);
    }
    // Starts after the storing, which warns about the unnamed check box; reading is expected to
    // log nothing.
    zv::test::LogCapture log;
    Dialog dialog;
    wss::read(&dialog.widget, wss::SARNIKUI);
    EXPECT_EQ(dialog.widget.size(), QSize(320, 240));
    EXPECT_EQ(dialog.widget.pos(), QPoint(40, 50));
    EXPECT_TRUE(dialog.check->isChecked());
    EXPECT_EQ(dialog.spin->value(), 7);
    EXPECT_EQ(dialog.edit->text(), QStringLiteral("Zellkern – µm"));
    EXPECT_EQ(dialog.slider->value(), 30);
    EXPECT_TRUE(dialog.radio->isChecked());
    EXPECT_EQ(dialog.combo->currentIndex(), 2);
    EXPECT_EQ(dialog.doubleSpin->value(), 2.5);
    // Below an unnamed container nothing was stored, and nothing is restored.
    EXPECT_FALSE(dialog.hiddenCheck->isChecked());
    EXPECT_FALSE(dialog.unnamedCheck->isChecked());
    // The message is evaluated only when the expectation fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front().text;
}

TEST_F(WidgetState, UnnamedObjectsAreSkippedAndLoggedByKind)
{
    // The line about the plain QWidget is logged at trace level, so the level has to be lowered
    // before store runs. The unnamed check box is reported as a warning.
    const zv::test::ScopedLogLevel trace("Gui", spdlog::level::trace);
    zv::test::LogCapture log;
    Dialog dialog;
    dialog.fill();
    wss::store(&dialog.widget, wss::SARNIKUI);
    EXPECT_TRUE(log.contains("Object of type \"QWidget\" has no name. Skipping", spdlog::level::trace));
    EXPECT_TRUE(log.contains("Object of type \"QCheckBox\" has no name. Skipping", spdlog::level::warn));
    for (const auto& line : log.matching("has no name")) {
        EXPECT_NE(line.text.find("[Gui"), std::string::npos) << line.text;
        EXPECT_NE(line.text.find("WidgetStateStoring:"), std::string::npos) << line.text;
    }
    // A stored value below the unnamed container is not reached while reading either.
    QSettings().setValue("sarnikui/D/hiddenCheck/hiddenCheck", true);
    Dialog restored;
    wss::read(&restored.widget, wss::SARNIKUI);
    EXPECT_FALSE(restored.hiddenCheck->isChecked());
}

TEST_F(WidgetState, SizeWithoutPositionMovesToTheOrigin)
{
    QSettings().setValue("sarnikui/D/_Size", QSize(300, 200));
    Dialog dialog;
    // Starts away from the origin, so that (0, 0) below proves a move: a missing "_Pos" reads as a
    // default QPoint, which is then applied.
    dialog.widget.resize(100, 100);
    dialog.widget.move(70, 80);
    wss::read(&dialog.widget, wss::SARNIKUI);
    EXPECT_EQ(dialog.widget.size(), QSize(300, 200));
    EXPECT_EQ(dialog.widget.pos(), QPoint(0, 0));
}

TEST_F(WidgetState, WidgetNeverStoredStaysAsItIs)
{
    Dialog stored;
    stored.fill();
    wss::store(&stored.widget, wss::SARNIKUI);
    // The settings are filled, but only for "D". With no group for "Never", read leaves geometry
    // and controls alone instead of resetting them to empty values.
    Dialog dialog(QStringLiteral("Never"));
    dialog.widget.resize(123, 234);
    dialog.widget.move(11, 22);
    dialog.spin->setValue(3);
    wss::read(&dialog.widget, wss::SARNIKUI);
    EXPECT_EQ(dialog.widget.size(), QSize(123, 234));
    EXPECT_EQ(dialog.widget.pos(), QPoint(11, 22));
    EXPECT_EQ(dialog.spin->value(), 3);
    EXPECT_FALSE(dialog.check->isChecked());
}

TEST_F(WidgetState, GroupWithoutItsKeyRestoresTheEmptyValue)
{
    QSettings settings;
    // The unrelated key makes the group "edit" exist without its key "edit". Read then takes the
    // control as stored and applies an empty value: "typed" becomes an empty text, and 9 becomes
    // 0.
    settings.setValue("sarnikui/D/edit/other", 1);
    settings.setValue("sarnikui/D/spin/other", 1);
    Dialog dialog;
    dialog.edit->setText(QStringLiteral("typed"));
    dialog.spin->setValue(9);
    wss::read(&dialog.widget, wss::SARNIKUI);
    EXPECT_EQ(dialog.edit->text(), QString());
    EXPECT_EQ(dialog.spin->value(), 0);
}

TEST_F(WidgetState, RestoredSliderEmitsOnlyWhenEnabledAndDifferent)
{
    const struct
    {
        const char* name;
        bool enabled;
        int current;
        int expectedValue;
        int emissions;
    } cases[] = {
        {"enabled and different", true, 50, 30, 1},
        {"enabled and the same", true, 30, 30, 0},
        {"disabled", false, 50, 50, 0},
    };
    // Written once for all rows, as they only read. Against the stored 30, a slider at 50 changes
    // and emits once, one at 30 stays silent, and a disabled one keeps its 50.
    QSettings().setValue("sarnikui/D/slider/slider", 30);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dialog dialog;
        dialog.slider->setValue(c.current);
        dialog.slider->setVisibility(c.enabled);
        // Attached after the slider is set up, so that only emissions caused by read are counted.
        QSignalSpy spy(dialog.slider, &QInteractiveSlider::valueChanged);
        wss::read(&dialog.widget, wss::SARNIKUI);
        EXPECT_EQ(dialog.slider->value(), c.expectedValue);
        EXPECT_EQ(spy.count(), c.emissions);
    }
}

TEST_F(WidgetState, ModulesChooseTheTopLevelGroup)
{
    const struct
    {
        // An int, so that the table can also hold 7, which ends up in the group "unknown". Storing
        // and reading choose the same group, so the round trip works there too.
        int module;
        const char* group;
    } cases[] = {{0, "sarnikui"}, {1, "brislet"}, {2, "feldrin"}, {7, "unknown"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        Dialog dialog;
        dialog.fill();
        wss::store(&dialog.widget, static_cast<wss::Module>(c.module));
        QSettings settings;
        EXPECT_EQ(settings.value(QString("%1/D/_Size").arg(c.group)).toSize(), QSize(320, 240));
        EXPECT_EQ(settings.value(QString("%1/D/spin/spin").arg(c.group)).toInt(), 7);
        Dialog restored;
        wss::read(&restored.widget, static_cast<wss::Module>(c.module));
        EXPECT_EQ(restored.spin->value(), 7);
        // Leaves the next row with nothing but the keys of its own store.
        settings.clear();
    }
}

} // namespace
