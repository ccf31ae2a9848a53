// The stain picker and its parts: the transitions of a picker between its states and the requests
// it sends, the colour wheel's sampling and cursor, the pie drawing, the colour choosing button,
// and a picture of seven pickers.

#include "SarnikuiTestSupport.h"

#include <sarnikui/widgets/QChooseColorButton.h>
#include <sarnikui/widgets/QColorPicker.h>
#include <sarnikui/widgets/QIStainPicker.h>
#include <sarnikui/widgets/QInteractiveLineEdit.h>
#include <sarnikui/widgets/QPieButton.h>

#include <testsupport/Screenshot.h>

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zv::sarnikui {
namespace {

using Strings = std::vector<std::string>;

/// Records the picker's emitted in order, with their arguments.
class Recorder
{
public:
    explicit Recorder(QIStainPicker& picker)
    {
        QObject::connect(&picker, &QIStainPicker::colorSet,
                         [this](int id, StainColor c) { add("colorSet", id, c.toHexString()); });
        QObject::connect(&picker, &QIStainPicker::nameSet,
                         [this](int id, QString name) { add("nameSet", id, name.toStdString()); });
        QObject::connect(&picker, &QIStainPicker::showRequest,
                         [this](int id, bool value) { add("showRequest", id, value ? "true" : "false"); });
        QObject::connect(&picker, &QIStainPicker::deleteRequest, [this](int id) { add("deleteRequest", id); });
        QObject::connect(&picker, &QIStainPicker::deselectPickers, [this](int id) { add("deselectPickers", id); });
        QObject::connect(&picker, &QIStainPicker::newStainToProcess, [this](int id, QString name, QColor c) {
            add("newStainToProcess", id, name.toStdString() + "," + c.name().toStdString());
        });
        QObject::connect(&picker, &QIStainPicker::stopStainToProcess,
                         [this] { emitted.push_back("stopStainToProcess"); });
        QObject::connect(&picker, &QIStainPicker::abordChoosing, [this](int id) { add("abordChoosing", id); });
        QObject::connect(&picker, &QIStainPicker::requestStainInfo, [this](int id) { add("requestStainInfo", id); });
    }

    Strings emitted;

private:
    void add(const char* name, int id, const std::string& more = "")
    {
        emitted.push_back(std::string(name) + "(" + std::to_string(id) + (more.empty() ? "" : "," + more) + ")");
    }
};

Stainwise stain(int id, bool visible, const std::string& name = "Nucleus", StainColor colour = StainColor(0, 170, 255))
{
    Stainwise s;
    s.id = id;
    s.isVisible = visible;
    s.name = name;
    s.color = colour;
    return s;
}

void press(QWidget* widget)
{
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

void chooseColour(QIStainPicker& picker, const QColor& colour)
{
    QMetaObject::invokeMethod(&picker, "colorSelected", Q_ARG(QColor, colour));
}

const int ID = 2;

/// The states a picker is brought into before a trigger.
enum class Start
{
    Empty,
    Defined,
    Selected,
    Hidden,    // hidden by the list
    Pending,   // a colour chosen on an empty picker: the creation is pending
    UserHidden // hidden with its eye
};

void bringTo(QIStainPicker& picker, Start start)
{
    switch (start) {
    case Start::Empty:
        break;
    case Start::Defined:
        picker.onStainsChanged({stain(ID, true), stain(5, true)});
        break;
    case Start::Selected:
        picker.onStainsChanged({stain(ID, true)});
        picker.setSelected(ID);
        break;
    case Start::Hidden:
        picker.onStainsChanged({stain(ID, false)});
        break;
    case Start::Pending:
        press(picker.pieButton());
        picker.nameEdit()->setText("New");
        chooseColour(picker, QColor(255, 0, 0));
        break;
    case Start::UserHidden:
        picker.onStainsChanged({stain(ID, true)});
        press(picker.showHideButton());
        break;
    }
}

struct Transition
{
    const char* name;
    Start start;
    std::function<void(QIStainPicker&)> trigger;
    Strings emitted;
    QPBStatus status;
    bool pending;
    bool hidden;
    bool toolButtons; // the three tool buttons are shown
};

std::vector<Transition> transitions()
{
    const auto pie = [](QIStainPicker& p) { press(p.pieButton()); };
    const auto green = [](QIStainPicker& p) { chooseColour(p, QColor(0, 255, 0)); };
    const auto eye = [](QIStainPicker& p) { press(p.showHideButton()); };
    const auto trash = [](QIStainPicker& p) { press(p.deleteButton()); };
    const auto info = [](QIStainPicker& p) { press(p.infoButton()); };
    const auto label = [](QIStainPicker& p) { QTest::mouseClick(p.nameEdit(), Qt::LeftButton); };
    const auto listWithout = [](QIStainPicker& p) { p.onStainsChanged({stain(4, true)}); };
    const auto emptyList = [](QIStainPicker& p) { p.onStainsChanged({}); };
    return {
        {"press on empty opens the wheel", Start::Empty, pie, {}, Empty, false, false, false},
        {"press on defined selects", Start::Defined, pie, {"deselectPickers(2)"}, Selected, false, false, true},
        {"press on selected does nothing", Start::Selected, pie, {}, Selected, false, false, true},
        {"press on hidden does nothing", Start::Hidden, pie, {}, Hidden, false, true, true},
        {"press during a creation stops it", Start::Pending, pie, {"stopStainToProcess"}, Selected, false, false, true},
        {"colour on empty starts a creation",
         Start::Empty,
         green,
         {"newStainToProcess(2,,#00ff00)"},
         Selected,
         true,
         false,
         true},
        {"colour during a creation restarts it",
         Start::Pending,
         green,
         {"newStainToProcess(2,New,#00ff00)"},
         Selected,
         true,
         false,
         true},
        {"colour on a defined stain recolours it",
         Start::Defined,
         green,
         {"colorSet(2,#00ff00)"},
         Selected,
         false,
         false,
         true},
        {"colour on a hidden stain recolours it hidden",
         Start::Hidden,
         green,
         {"colorSet(2,#00ff00)"},
         Hidden,
         false,
         true,
         true},
        {"eye on defined hides", Start::Defined, eye, {"showRequest(2,false)"}, Hidden, false, true, true},
        {"eye on a user-hidden stain shows it",
         Start::UserHidden,
         eye,
         {"showRequest(2,true)", "deselectPickers(2)"},
         Selected,
         false,
         false,
         true},
        {"eye on empty does nothing", Start::Empty, eye, {}, Empty, false, false, false},
        {"trash deletes", Start::Selected, trash, {"deleteRequest(2)"}, Empty, false, false, false},
        {"trash during a creation stops it first",
         Start::Pending,
         trash,
         {"stopStainToProcess", "deleteRequest(2)"},
         Empty,
         false,
         false,
         false},
        {"info asks for the dialog", Start::Defined, info, {"requestStainInfo(2)"}, Defined, false, false, true},
        {"label click selects a defined stain",
         Start::Defined,
         label,
         {"deselectPickers(2)"},
         Selected,
         false,
         false,
         true},
        {"label click on hidden does nothing", Start::Hidden, label, {}, Hidden, false, true, true},
        {"end of a kept creation selects",
         Start::Pending,
         [](QIStainPicker& p) { p.endStainCreation(ID, true); },
         {},
         Selected,
         false,
         false,
         true},
        {"end of a dropped creation deletes",
         Start::Pending,
         [](QIStainPicker& p) { p.endStainCreation(ID, false); },
         {"deleteRequest(2)"},
         Empty,
         false,
         false,
         false},
        {"end without a pending creation does nothing",
         Start::Defined,
         [](QIStainPicker& p) { p.endStainCreation(ID, false); },
         {},
         Defined,
         false,
         false,
         true},
        {"end for another id ends this picker's creation",
         Start::Pending,
         [](QIStainPicker& p) { p.endStainCreation(6, true); },
         {},
         Selected,
         false,
         false,
         true},
        {"a list without the id resets", Start::Selected, listWithout, {}, Empty, false, false, false},
        {"a list without the id stops a creation",
         Start::Pending,
         listWithout,
         {"stopStainToProcess"},
         Empty,
         false,
         false,
         false},
        {"an empty list resets", Start::Hidden, emptyList, {}, Empty, false, false, false},
        {"a list with the id keeps the selection",
         Start::Selected,
         [](QIStainPicker& p) { p.onStainsChanged({stain(ID, true)}); },
         {},
         Selected,
         false,
         false,
         true},
        {"a list hiding the stain",
         Start::Selected,
         [](QIStainPicker& p) { p.onStainsChanged({stain(ID, false)}); },
         {},
         Hidden,
         false,
         true,
         true},
        {"setUnselected of the own id",
         Start::Selected,
         [](QIStainPicker& p) { p.setUnselected(ID); },
         {},
         Defined,
         false,
         false,
         true},
        {"setSelected of another id",
         Start::Defined,
         [](QIStainPicker& p) { p.setSelected(3); },
         {},
         Defined,
         false,
         false,
         true},
        {"resetIfId of another id",
         Start::Defined,
         [](QIStainPicker& p) { p.resetIfId(3); },
         {},
         Defined,
         false,
         false,
         true},
    };
}

class StainPickerTransitions : public ::testing::TestWithParam<Transition>
{
};

TEST_P(StainPickerTransitions, ATriggerGivesItsSignalsStatusAndFlags)
{
    const Transition& c = GetParam();
    QIStainPicker picker(ID, false);
    picker.resize(100, 140);
    ASSERT_TRUE(test::showAndExpose(picker));
    bringTo(picker, c.start);
    Recorder recorder(picker);
    c.trigger(picker);
    // Renames echoed by the name edit are not part of these transitions.
    Strings seen;
    for (const auto& s : recorder.emitted)
        if (s.rfind("nameSet", 0) != 0)
            seen.push_back(s);
    EXPECT_EQ(seen, c.emitted);
    EXPECT_EQ(picker.status(), c.status);
    EXPECT_EQ(picker.creationPending(), c.pending);
    EXPECT_EQ(picker.stainHidden(), c.hidden);
    EXPECT_EQ(picker.showHideButton()->isVisible(), c.toolButtons);
    EXPECT_EQ(picker.deleteButton()->isVisible(), c.toolButtons);
    EXPECT_EQ(picker.infoButton()->isVisible(), c.toolButtons);
    if (c.status == Empty) {
        EXPECT_EQ(picker.color(), StainColor(0, 0, 0)) << "an emptied picker is black";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StainPickerTransitions, ::testing::ValuesIn(transitions()),
                         [](const ::testing::TestParamInfo<Transition>& info) {
                             std::string name;
                             for (const char ch : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

TEST(StainPicker, AnEmptyPickerOpensTheWheelAndLeavingClosesItWithAbordChoosingOnly)
{
    QIStainPicker picker(ID, false);
    picker.resize(100, 140);
    ASSERT_TRUE(test::showAndExpose(picker));
    Recorder recorder(picker);
    press(picker.pieButton());
    EXPECT_TRUE(picker.colorPicker()->isVisible());
    EXPECT_TRUE(picker.nameEdit()->isEnabled());
    EXPECT_FALSE(picker.nameEdit()->isReadOnly());
    EXPECT_EQ(picker.nameEdit()->y(), static_cast<int>(0.02 * 140)) << "the name moves up over the wheel";
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&picker, &leave);
    EXPECT_EQ(recorder.emitted, Strings{"abordChoosing(2)"});
    EXPECT_FALSE(picker.colorPicker()->isVisible());
    EXPECT_FALSE(picker.nameEdit()->isEnabled()) << "an empty picker disables its name again";
    EXPECT_EQ(picker.nameEdit()->y(), static_cast<int>(0.1 * 140));
}

TEST(StainPicker, ShowingAHiddenStainLeavesTheNameDisabledUntilTheSelectionComesBack)
{
    QIStainPicker picker(ID, false);
    bringTo(picker, Start::UserHidden);
    EXPECT_FALSE(picker.nameEdit()->isEnabled());
    press(picker.showHideButton());
    EXPECT_FALSE(picker.nameEdit()->isEnabled());
    EXPECT_EQ(picker.showHideButton()->icon().cacheKey(), picker.showingIcon().cacheKey());
    picker.setSelected(ID);
    EXPECT_TRUE(picker.nameEdit()->isEnabled());
}

TEST(StainPicker, TheNameAndTheColourComeFromTheList)
{
    QIStainPicker picker(ID, false);
    Recorder recorder(picker);
    picker.onStainsChanged({stain(1, true, "Other"), stain(ID, false, "Vacuole", StainColor(12, 34, 56))});
    EXPECT_EQ(picker.nameEdit()->text(), "Vacuole");
    EXPECT_EQ(picker.color(), StainColor(12, 34, 56));
    EXPECT_EQ(picker.pieButton()->color().alpha(), 255);
    EXPECT_EQ(picker.nameEdit()->styleSheet(), "QLineEdit::read-only{ background-color: #c4d9e6; color:#b3b8bb;}");
    EXPECT_EQ(picker.showHideButton()->icon().cacheKey(), picker.hiddenIcon().cacheKey());
    EXPECT_FALSE(picker.isShown());
    // Typing renames: every change is a request.
    picker.onStainsChanged({stain(ID, true, "Vacuole")});
    picker.setSelected(ID);
    recorder.emitted.clear();
    picker.nameEdit()->setFocus();
    QTest::keyClicks(picker.nameEdit(), "X");
    EXPECT_EQ(recorder.emitted, Strings{"nameSet(2,VacuoleX)"});
}

TEST(StainPicker, ALockedPickerShowsTheLockedLookAfterEveryRefresh)
{
    QIStainPicker picker(ID, true);
    const auto lockedLook = [&] {
        EXPECT_EQ(picker.status(), Hidden);
        EXPECT_FALSE(picker.pieButton()->isEnabled());
        EXPECT_FALSE(picker.deleteButton()->isEnabled());
        EXPECT_FALSE(picker.infoButton()->isEnabled());
        EXPECT_FALSE(picker.colorPicker()->isEnabled());
        EXPECT_FALSE(picker.showHideButton()->isEnabled());
        EXPECT_EQ(picker.showHideButton()->icon().cacheKey(), picker.hiddenIcon().cacheKey());
        EXPECT_FALSE(picker.nameEdit()->isEnabled());
        EXPECT_TRUE(picker.nameEdit()->isReadOnly());
        EXPECT_EQ(picker.nameEdit()->styleSheet(), "QLineEdit::read-only{ background-color: #c4d9e6; color:#73787b;}");
    };
    {
        SCOPED_TRACE("constructed");
        lockedLook();
    }
    picker.onStainsChanged({stain(ID, true)});
    {
        SCOPED_TRACE("refreshed");
        lockedLook();
    }
    picker.setSelected(ID);
    {
        SCOPED_TRACE("selected");
        lockedLook();
    }
    picker.resetIfId(ID);
    {
        SCOPED_TRACE("reset");
        lockedLook();
    }
}

TEST(StainPicker, TheLayoutFollowsTheSize)
{
    QIStainPicker picker(ID, false);
    picker.resize(200, 300);
    ASSERT_TRUE(test::showAndExpose(picker));
    picker.onStainsChanged({stain(ID, true)});
    EXPECT_EQ(picker.pieButton()->geometry(), QRect(31, 90, 138, 138));
    EXPECT_EQ(picker.colorPicker()->geometry(), QRect(-5, 54, 210, 210));
    // (0.5 - 0.5 x 0.8) w, truncated: a hair below 20.
    EXPECT_EQ(picker.nameEdit()->geometry().topLeft(), QPoint(static_cast<int>((0.5 - 0.5 * 0.8) * 200), 30));
    EXPECT_EQ(picker.showHideButton()->geometry(), QRect(36, 231, 40, 40));
    EXPECT_EQ(picker.deleteButton()->geometry(), QRect(80, 231, 40, 40));
    EXPECT_EQ(picker.infoButton()->geometry(), QRect(124, 231, 40, 40));
}

// ---- colour wheel ----

class ColorPickerTest : public ::testing::Test
{
protected:
    ColorPickerTest()
    {
        wheel.resize(200, 200);
        EXPECT_TRUE(test::showAndExpose(wheel));
    }
    ~ColorPickerTest() override
    {
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
    }

    void send(QEvent::Type type, QPointF at, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, at, at, wheel.mapToGlobal(at),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&wheel, &event);
    }

    /// The image pixel that the wheel's mapping samples for the (rim-limited) point.
    QColor pixelAt(QPointF point) const
    {
        const QImage& image = QColorPicker::discImage();
        const double m = 0.08 * 200;
        const int column = std::clamp(static_cast<int>((point.x() - m) / 168.0 * image.width()), 0, image.width() - 1);
        const int row = std::clamp(static_cast<int>((point.y() - m) / 168.0 * image.height()), 0, image.height() - 1);
        return QColor::fromRgba(image.pixel(column, row));
    }

    QColorPicker wheel;
};

TEST(ColorPickerDisc, RunsFromWhiteThroughTheHuesToABlackRim)
{
    const QImage& disc = QColorPicker::discImage();
    ASSERT_EQ(disc.size(), QSize(399, 399));
    EXPECT_EQ(qAlpha(disc.pixel(0, 0)), 0) << "transparent corners";
    const QColor centre = QColor::fromRgba(disc.pixel(199, 199));
    EXPECT_GT(centre.lightness(), 245);
    EXPECT_LT(centre.hsvSaturation(), 10);
    const QColor rim = QColor::fromRgba(disc.pixel(199, 2));
    EXPECT_LT(rim.value(), 20);
    struct Hue
    {
        int x, y, hue;
    };
    // At half the radius: red on top, green on the right, cyan at the bottom, violet on the left.
    for (const Hue h : {Hue{199, 100, 0}, Hue{299, 199, 120}, Hue{199, 299, 180}, Hue{100, 199, 270}}) {
        const QColor c = QColor::fromRgba(disc.pixel(h.x, h.y));
        SCOPED_TRACE(::testing::Message() << h.x << "," << h.y << " hue " << c.hsvHue());
        const int difference = std::abs(c.hsvHue() - h.hue) % 360;
        EXPECT_LE(std::min(difference, 360 - difference), 6);
        EXPECT_GT(c.hsvSaturation(), 240);
        EXPECT_GT(c.value(), 240);
    }
}

TEST_F(ColorPickerTest, SamplesInsideOnTheRimAndNeverBeyondTheImage)
{
    EXPECT_DOUBLE_EQ(wheel.pickWidth(), 168.0);
    struct Case
    {
        const char* name;
        QPointF pointer;
        QPointF marker;
    };
    const double rimX = std::cos(std::atan2(0.0, 95.0)) * 84 + 100;
    const double a = std::atan2(190.0 - 100.0, 195.0 - 100.0);
    const QPointF corner(std::cos(a) * 84 + 100, std::sin(a) * 84 + 100);
    const double b = std::atan2(-400.0, -400.0);
    const QPointF far(std::cos(b) * 84 + 100, std::sin(b) * 84 + 100);
    for (const Case& c : {Case{"inside", QPointF(120, 80), QPointF(120, 80)},
                          Case{"beyond the right rim", QPointF(195, 100), QPointF(rimX, 100)},
                          Case{"towards a corner", QPointF(195, 190), corner},
                          Case{"far outside the widget", QPointF(-300, -300), far}}) {
        SCOPED_TRACE(c.name);
        send(QEvent::MouseButtonPress, QPointF(100, 100), Qt::LeftButton);
        send(QEvent::MouseMove, c.pointer, Qt::LeftButton);
        EXPECT_NEAR(wheel.cursorPoint().x(), c.marker.x(), 1e-9);
        EXPECT_NEAR(wheel.cursorPoint().y(), c.marker.y(), 1e-9);
        EXPECT_EQ(wheel.currentColor(), pixelAt(c.marker));
        EXPECT_GT(wheel.currentColor().alpha(), 0) << "the rim lies on the disc";
        QSignalSpy selected(&wheel, &QColorPicker::colorSelected);
        send(QEvent::MouseButtonRelease, c.pointer, Qt::NoButton);
        ASSERT_EQ(selected.count(), 1);
        EXPECT_EQ(selected.at(0).at(0).value<QColor>(), pixelAt(c.marker));
        EXPECT_LT(wheel.cursorPoint().x(), 0);
    }
}

TEST_F(ColorPickerTest, AMoveWithoutAButtonSamplesNothing)
{
    send(QEvent::MouseMove, QPointF(120, 80), Qt::NoButton);
    EXPECT_FALSE(wheel.currentColor().isValid());
    EXPECT_LT(wheel.cursorPoint().x(), 0);
}

TEST_F(ColorPickerTest, TheBlankCursorIsPushedAndPoppedInBalance)
{
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
    send(QEvent::MouseButtonPress, QPointF(100, 100), Qt::LeftButton);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
    send(QEvent::MouseButtonRelease, QPointF(100, 100), Qt::NoButton);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // An outer override survives a press, a leave and a release.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    send(QEvent::MouseButtonPress, QPointF(100, 100), Qt::LeftButton);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&wheel, &leave);
    send(QEvent::MouseButtonRelease, QPointF(100, 100), Qt::NoButton);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    QGuiApplication::restoreOverrideCursor();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// ---- pie button ----

TEST(PieButton, TheSectorsAndTheStatusDecideWhatIsDrawn)
{
    QPieButton pie(Hidden, Qt::red);
    pie.resize(80, 80);
    pie.removeColor(Qt::red);
    QImage blank(80, 80, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    const auto render = [&] {
        QImage image(80, 80, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        pie.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    EXPECT_EQ(render(), blank) << "a hidden pie without colours draws nothing";
    pie.setStatus(Empty);
    const QImage withPlus = render();
    EXPECT_EQ(withPlus.pixelColor(40, 40), QColor(35, 40, 43)) << "the plus sign";
    pie.setEnabled(false);
    EXPECT_EQ(render().pixelColor(40, 40).alpha(), 0) << "no plus sign while disabled";
    pie.setEnabled(true);
    pie.setColor(Qt::blue);
    pie.setStatus(Defined);
    EXPECT_EQ(render().pixelColor(40, 40), QColor(Qt::blue));
    EXPECT_EQ(render().pixelColor(40, 2).alpha(), 0) << "no outer ring";
    pie.setStatus(Selected);
    EXPECT_EQ(render().pixelColor(40, 5), QColor(Qt::white)) << "the white outer ring";
}

TEST(PieButton, SectorsAreAddedAndRemovedAndAllDrawnInTheirColours)
{
    QPieButton pie(Defined, QColor(200, 0, 0));
    for (int i = 1; i < 7; ++i)
        pie.addColor(i % 2 ? QColor(0, 0, 200) : QColor(200, 0, 0));
    ASSERT_EQ(pie.colors().size(), 7u);
    pie.resize(400, 400);
    QImage image(400, 400, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    pie.render(&image);
    // The first sector starts at twelve o'clock and runs counter-clockwise.
    EXPECT_EQ(image.pixelColor(190, 80), QColor(200, 0, 0));
    EXPECT_EQ(image.pixelColor(150, 120), QColor(200, 0, 0));
    pie.removeColor(QColor(200, 0, 0));
    EXPECT_EQ(pie.colors().size(), 3u) << "every equal entry goes";
    pie.addColor(Hidden, QColor(1, 2, 3));
    EXPECT_EQ(pie.status(), Hidden);
}

TEST(PieButton, APressReportsTheStatusAndADoubleClickAsksForTheWheel)
{
    QPieButton pie(Defined, Qt::red);
    pie.resize(50, 50);
    QSignalSpy pressed(&pie, &QPieButton::pressed);
    QSignalSpy doubled(&pie, &QPieButton::doubleClick);
    QTest::mousePress(&pie, Qt::RightButton);
    ASSERT_EQ(pressed.count(), 1);
    EXPECT_EQ(pressed.at(0).at(0).value<QPBStatus>(), Defined);
    QTest::mouseDClick(&pie, Qt::LeftButton);
    EXPECT_EQ(doubled.count(), 1);
}

TEST(InteractiveLineEdit, APressIsAClickThatTheEditDoesNotSee)
{
    QInteractiveLineEdit edit;
    edit.setText("abc");
    edit.resize(100, 24);
    ASSERT_TRUE(test::showAndExpose(edit));
    edit.setCursorPosition(3);
    QSignalSpy clicked(&edit, &QInteractiveLineEdit::clicked);
    QTest::mousePress(&edit, Qt::LeftButton, Qt::NoModifier, QPoint(2, 12));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(edit.cursorPosition(), 3) << "no caret placement";
}

// ---- colour choosing button ----

TEST(ChooseColorButton, APressOpensTheWheelAndASelectionClosesItAndAnnouncesTheColour)
{
    QChooseColorButton button;
    button.resize(60, 100);
    ASSERT_TRUE(test::showAndExpose(button));
    EXPECT_EQ(button.pieButton()->status(), Defined);
    // w / 2 - 0.28 h and 0.43 h - 0.28 h, truncated: 0.28 x 100 is a hair above 28.
    EXPECT_EQ(button.pieButton()->geometry(),
              QRect(static_cast<int>(30 - 0.28 * 100), static_cast<int>(0.43 * 100 - 0.28 * 100), 56, 56));
    press(button.pieButton());
    EXPECT_TRUE(button.colorPicker()->isVisible());
    EXPECT_EQ(button.colorPicker()->geometry(),
              QRect(static_cast<int>(30 - 0.4 * 100), static_cast<int>(0.43 * 100 - 0.4 * 100), 80, 80));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &leave);
    EXPECT_TRUE(button.colorPicker()->isVisible()) << "leaving keeps the wheel open";
    QSignalSpy set(&button, &QChooseColorButton::colorSet);
    QMetaObject::invokeMethod(button.colorPicker(), "colorSelected", Q_ARG(QColor, QColor(10, 20, 30)));
    ASSERT_EQ(set.count(), 1);
    EXPECT_EQ(set.at(0).at(0).value<QColor>(), QColor(10, 20, 30));
    EXPECT_FALSE(button.colorPicker()->isVisible());
    EXPECT_EQ(button.pieButton()->status(), Selected);
    EXPECT_EQ(button.pieButton()->color(), QColor(10, 20, 30));
}

TEST(ChooseColorButton, SetDefaultColorDoesNotEcho)
{
    QChooseColorButton button;
    QSignalSpy set(&button, &QChooseColorButton::colorSet);
    button.setDefaultColor(QColor("#FF6400"));
    EXPECT_EQ(set.count(), 0);
    EXPECT_EQ(button.pieButton()->color(), QColor(255, 100, 0));
    EXPECT_EQ(button.pieButton()->status(), Selected);
    EXPECT_FALSE(button.colorPicker()->isVisibleTo(&button));
}

// ---- picture ----

TEST(StainPickerPictures, SevenPickersInMixedStatesMatchTheirPicture)
{
    test::useApplicationLook();
    QWidget row;
    row.setStyleSheet("background-color: #deeff7;");
    auto* layout = new QHBoxLayout(&row);
    layout->setSpacing(4);
    std::vector<QIStainPicker*> pickers;
    for (int id = 0; id < 7; ++id) {
        auto* picker = new QIStainPicker(id, id == 6);
        picker->setFixedSize(80, 112);
        layout->addWidget(picker);
        pickers.push_back(picker);
    }
    const QList<Stainwise> stains{
        stain(0, true, "Nucleus", StainColor(0, 120, 255)), stain(1, true, "Membrane", StainColor(255, 100, 0)),
        stain(2, false, "Vacuole", StainColor(40, 200, 80)), stain(3, true, "Lipid", StainColor(230, 40, 160))};
    for (auto* picker : pickers)
        picker->onStainsChanged(stains);
    pickers[1]->setSelected(1);
    ASSERT_TRUE(test::showAndExpose(row));
    EXPECT_TRUE(zv::test::matchesScreenshot(row.grab().toImage(), test::screen("stain-pickers.png")));
}

} // namespace
} // namespace zv::sarnikui
