// The frameless window's chrome: the menu bar's window buttons, title, move and top-right resize
// drags and double click; the resize handle's signals; the detached widget's reports; the help
// frame's rows. Real windows; mouse events with explicit screen positions.

#include "SarnikuiTestSupport.h"

#include <sarnikui/widgets/QDetachedWidget.h>
#include <sarnikui/widgets/QFancyMenuBar.h>
#include <sarnikui/widgets/QHelpFrame.h>
#include <sarnikui/widgets/QResizeToolButton.h>

#include <testsupport/Screenshot.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace zv::sarnikui {
namespace {

using test::waitFor;

/// Sends a mouse event to widget at the local point, with its screen position computed now.
void sendMouse(QWidget* widget, QEvent::Type type, QPointF local, Qt::MouseButtons buttons)
{
    const QPointF global = widget->mapToGlobal(local);
    QMouseEvent event(type, local, local, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

/// Sends a mouse event to widget at an explicit screen position.
void sendMouseAt(QWidget* widget, QEvent::Type type, QPointF global, Qt::MouseButtons buttons)
{
    const QPointF local = widget->mapFromGlobal(global);
    QMouseEvent event(type, local, local, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

class FancyMenuBarTest : public ::testing::Test
{
protected:
    FancyMenuBarTest()
    {
        window.setWindowFlags(Qt::FramelessWindowHint);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setMenuBar(bar);
        layout->addStretch();
        file = bar->addMenu("File");
        file->addAction("Open");
        bar->addMenu("View")->addAction("3D");
        window.setGeometry(200, 200, 640, 400);
        EXPECT_TRUE(test::showAndExpose(window));
    }
    ~FancyMenuBarTest() override
    {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    }

    QToolButton* button(const char* name) const { return bar->findChild<QToolButton*>(name); }
    int menusEdge() const { return bar->actionGeometry(bar->actions().last()).right(); }

    QWidget window;
    QFancyMenuBar* bar = new QFancyMenuBar(&window);
    QMenu* file = nullptr;
};

TEST_F(FancyMenuBarTest, TheWindowButtonsSitAtTheRightEndFromCloseToResize)
{
    EXPECT_EQ(bar->title(), "Untitled");
    struct Case
    {
        const char* name;
        double k;
        bool visible;
    };
    const double w = bar->width();
    const double h = bar->height();
    for (const Case& c : {Case{"menuButtonClose", 0.9, true}, Case{"menuButtonMax", 1.9, true},
                          Case{"menuButtonMin", 2.9, true}, Case{"menuButtonResize", 3.9, false}}) {
        SCOPED_TRACE(c.name);
        QToolButton* found = button(c.name);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->geometry(), QRect(static_cast<int>(w - c.k * h), static_cast<int>(0.1 * h),
                                           static_cast<int>(0.8 * h), static_cast<int>(0.8 * h)));
        EXPECT_EQ(found->isVisible(), c.visible);
        EXPECT_FALSE(found->icon().isNull());
    }
    EXPECT_NE(qobject_cast<QResizeToolButton*>(button("menuButtonResize")), nullptr);
}

TEST_F(FancyMenuBarTest, TheWindowButtonsEmitTheirSignals)
{
    QSignalSpy minimize(bar, &QFancyMenuBar::minimize);
    QSignalSpy maximize(bar, &QFancyMenuBar::maximize);
    QSignalSpy closing(bar, &QFancyMenuBar::closing);
    QTest::mouseClick(button("menuButtonMin"), Qt::LeftButton);
    QTest::mouseClick(button("menuButtonMax"), Qt::LeftButton);
    QTest::mouseClick(button("menuButtonMax"), Qt::LeftButton);
    QTest::mouseClick(button("menuButtonClose"), Qt::LeftButton);
    EXPECT_EQ(minimize.count(), 1);
    EXPECT_EQ(maximize.count(), 2);
    EXPECT_EQ(closing.count(), 1);
}

TEST_F(FancyMenuBarTest, ATopRightResizeDragKeepsTheBottomLeftCorner)
{
    QToolButton* handle = button("menuButtonResize");
    handle->show();
    const QRect before = window.geometry();
    const QPointF start = handle->mapToGlobal(QPointF(handle->rect().center()));
    sendMouseAt(handle, QEvent::MouseButtonPress, start, Qt::LeftButton);
    EXPECT_TRUE(bar->isResizing());
    sendMouseAt(handle, QEvent::MouseMove, start + QPointF(20, -30), Qt::LeftButton);
    const QRect expected(before.left(), before.top() - 30, before.width() + 20, before.height() + 30);
    ASSERT_TRUE(waitFor([&] { return window.geometry() == expected; }))
        << "geometry " << window.geometry().x() << "," << window.geometry().y() << " " << window.geometry().width()
        << "x" << window.geometry().height();
    EXPECT_EQ(window.geometry().bottom(), before.bottom());
    EXPECT_EQ(window.geometry().left(), before.left());
    sendMouseAt(handle, QEvent::MouseButtonRelease, start + QPointF(20, -30), Qt::NoButton);
    EXPECT_FALSE(bar->isResizing());
    sendMouseAt(handle, QEvent::MouseMove, start + QPointF(60, -60), Qt::NoButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.geometry(), expected) << "no resize after the release";
}

TEST_F(FancyMenuBarTest, APressOnAMenuTitleOpensItAndStartsNoMove)
{
    const QRect title = bar->actionGeometry(file->menuAction());
    sendMouse(bar, QEvent::MouseButtonPress, QPointF(title.center()), Qt::LeftButton);
    EXPECT_FALSE(bar->isMoving());
    EXPECT_TRUE(waitFor([&] { return file->isVisible(); })) << "the menu opens as usual";
    file->close();
    sendMouse(bar, QEvent::MouseButtonRelease, QPointF(title.center()), Qt::NoButton);
}

TEST_F(FancyMenuBarTest, ADragRightOfTheMenusMovesTheWindow)
{
    const QPointF grip(menusEdge() + 40.0, bar->height() / 2.0);
    const QPoint before = window.pos();
    sendMouse(bar, QEvent::MouseButtonPress, grip, Qt::LeftButton);
    ASSERT_TRUE(bar->isMoving());
    const QPointF global = bar->mapToGlobal(grip) + QPointF(35, 25);
    sendMouseAt(bar, QEvent::MouseMove, global, Qt::LeftButton);
    const QPoint expected(static_cast<int>(global.x() - grip.x()), static_cast<int>(global.y() - grip.y()));
    ASSERT_TRUE(waitFor([&] { return window.pos() == expected; }));
    EXPECT_EQ(expected, before + QPoint(35, 25)) << "the bar sits at the window's top left";
    sendMouseAt(bar, QEvent::MouseButtonRelease, global, Qt::NoButton);
    EXPECT_FALSE(bar->isMoving());
}

TEST_F(FancyMenuBarTest, ADoubleClickAnywhereEmitsMaximize)
{
    QSignalSpy maximize(bar, &QFancyMenuBar::maximize);
    const QRect title = bar->actionGeometry(file->menuAction());
    for (const QPointF point : {QPointF(menusEdge() + 60.0, 10.0), QPointF(title.center())}) {
        QMouseEvent click(QEvent::MouseButtonDblClick, point, point, bar->mapToGlobal(point), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &click);
    }
    EXPECT_EQ(maximize.count(), 2);
}

TEST_F(FancyMenuBarTest, TheTitleStartsAtTheOffsetOrAfterTheLastMenu)
{
    bar->setTitle("cells.vol");
    EXPECT_EQ(bar->title(), "cells.vol");
    bar->setTitleOffset(5);
    EXPECT_EQ(bar->titleStart(), menusEdge());
    bar->setTitleOffset(400);
    EXPECT_EQ(bar->titleStart(), 400);
}

TEST(FancyMenuBarWithoutMenus, TreatsTheMenusEdgeAsZero)
{
    QWidget window;
    QFancyMenuBar bar(&window);
    bar.setTitleOffset(0);
    EXPECT_EQ(bar.titleStart(), 0);
    const QPointF point(3, 3);
    QMouseEvent press(QEvent::MouseButtonPress, point, point, point, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&bar, &press);
    EXPECT_TRUE(bar.isMoving());
}

TEST(FancyMenuBarPictures, TheBarWithTitleAndWindowButtonsMatchesItsPicture)
{
    test::useApplicationLook();
    QWidget window;
    window.setWindowFlags(Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QFancyMenuBar(&window);
    layout->setMenuBar(bar);
    layout->addStretch();
    bar->addMenu("File");
    bar->addMenu("Acquisition");
    bar->addMenu("Help");
    bar->setTitleOffset(220);
    bar->setTitle("cells_2026-12-19.vol");
    window.resize(640, 120);
    ASSERT_TRUE(test::showAndExpose(window));
    EXPECT_TRUE(zv::test::matchesScreenshot(bar->grab().toImage(), test::screen("fancy-menu-bar.png")));
}

TEST(ResizeToolButton, ForwardsPressAndMoveAndReleasesAsAButton)
{
    QResizeToolButton button;
    button.resize(30, 30);
    ASSERT_TRUE(test::showAndExpose(button));
    QSignalSpy pressed(&button, &QResizeToolButton::mousePressed);
    QSignalSpy moved(&button, &QResizeToolButton::mouseMoved);
    QSignalSpy released(&button, &QToolButton::released);
    sendMouse(&button, QEvent::MouseButtonPress, QPointF(10, 10), Qt::LeftButton);
    sendMouse(&button, QEvent::MouseMove, QPointF(40, 2), Qt::LeftButton);
    sendMouse(&button, QEvent::MouseButtonRelease, QPointF(12, 12), Qt::NoButton);
    EXPECT_EQ(pressed.count(), 1);
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(released.count(), 1);
}

TEST(DetachedWidget, ReportsMovesResizesAndClosesAndCloses)
{
    QDetachedWidget widget;
    widget.setGeometry(100, 100, 200, 150);
    ASSERT_TRUE(test::showAndExpose(widget));
    QSignalSpy moved(&widget, &QDetachedWidget::move);
    QSignalSpy resized(&widget, &QDetachedWidget::resize);
    QSignalSpy closing(&widget, &QDetachedWidget::aboutToClose);
    widget.QWidget::move(140, 120);
    ASSERT_TRUE(waitFor([&] { return moved.count() > 0; }));
    widget.QWidget::resize(260, 180);
    ASSERT_TRUE(waitFor([&] { return resized.count() > 0; }));
    EXPECT_TRUE(widget.close());
    EXPECT_EQ(closing.count(), 1);
    EXPECT_FALSE(widget.isVisible());
}

TEST(HelpFrame, IsAFramelessToolWindowOnTheDarkPanelColour)
{
    QHelpFrame frame(2);
    EXPECT_EQ(frame.objectName(), "HelpFrame");
    EXPECT_TRUE(frame.windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(frame.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(frame.autoFillBackground());
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        EXPECT_EQ(frame.palette().color(group, QPalette::Window), QColor(51, 65, 71));
    EXPECT_EQ(frame.textLabel(0)->styleSheet(), "QLabel {font-family: Ubuntu; color:rgb(104,166,47);}");
    EXPECT_EQ(frame.requiredTextWidth(), 16);
    QSignalSpy closing(&frame, &QHelpFrame::closing);
    frame.resize(300, 100);
    ASSERT_TRUE(test::showAndExpose(frame));
    QTest::mouseClick(frame.findChild<QToolButton*>(), Qt::LeftButton);
    EXPECT_EQ(closing.count(), 1);
}

TEST(HelpFrame, TheTextWidthOnlyGrows)
{
    QHelpFrame frame(2);
    const QFontMetrics metrics(frame.textLabel(0)->font());
    const QString longText = "Rotate the volume around its centre";
    frame.setEntry(0, 0, "Zoom");
    const int first = metrics.horizontalAdvance("Zoom") + 10;
    EXPECT_EQ(frame.requiredTextWidth(), std::max(16, first));
    frame.setEntry(1, 1, longText);
    const int wide = metrics.horizontalAdvance(longText) + 10;
    EXPECT_EQ(frame.requiredTextWidth(), wide);
    frame.setEntry(0, 2, "Pan");
    EXPECT_EQ(frame.requiredTextWidth(), wide) << "a shorter text never narrows it";
    EXPECT_EQ(frame.textLabel(0)->text(), "Pan");
}

TEST(HelpFrame, TypesChooseTheMouseAndModifierPictures)
{
    QHelpFrame frame(1);
    const auto hasMouse = [&] { return !frame.mouseLabel(0)->pixmap().isNull(); };
    const auto hasModifier = [&] { return !frame.modifierLabel(0)->pixmap().isNull(); };
    frame.setEntry(0, 9, "Only text");
    EXPECT_EQ(frame.textLabel(0)->text(), "Only text");
    EXPECT_FALSE(hasMouse());
    EXPECT_FALSE(hasModifier());
    ASSERT_FALSE(QImage(":/gfx/Ctrl").isNull()) << "the bundle's SVG pictures need Qt's SVG image plugin";
    frame.setEntry(0, 3, "Ctrl and left");
    const qint64 ctrl = frame.modifierLabel(0)->pixmap().cacheKey();
    EXPECT_TRUE(hasModifier());
    frame.setEntry(0, 0, "Left alone");
    EXPECT_EQ(frame.modifierLabel(0)->pixmap().cacheKey(), ctrl) << "types 0 to 2 leave the modifier picture";
}

TEST(HelpFrame, RowsAreLaidOutByTheFramesHeight)
{
    QHelpFrame frame(3);
    frame.resize(400, 98);
    frame.layoutRows();
    const int rowHeight = 30; // (98 - 8) / 3
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const int y = 4 + row * rowHeight;
        EXPECT_EQ(frame.modifierLabel(row)->geometry(), QRect(6, y, 64, rowHeight));
        EXPECT_EQ(frame.mouseLabel(row)->geometry(), QRect(70, y, 64, rowHeight));
        EXPECT_EQ(frame.textLabel(row)->geometry(), QRect(134, y, 260, rowHeight));
    }
    EXPECT_EQ(frame.findChild<QToolButton*>()->geometry(), QRect(382, 0, 18, 18));
}

} // namespace
} // namespace zv::sarnikui
