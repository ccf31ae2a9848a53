#include "testsupport/TextFit.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// A widget of fixed children: what fits is not reported, each thing too narrow for its text is,
// and hidden ones are not looked at.
TEST(TextFit, OnlyVisibleTextsNarrowerThanTheirFontsMeasureAreReported)
{
    QWidget root;
    root.resize(400, 300);
    auto* fits = new QLabel(QStringLiteral("Fits"), &root);
    fits->setGeometry(0, 0, 200, 20);
    auto* clipped = new QLabel(QStringLiteral("Hide Grid & Caption"), &root);
    clipped->setObjectName(QStringLiteral("clipped"));
    clipped->setGeometry(0, 20, 30, 20);
    auto* rich = new QLabel(QStringLiteral("<b>Rich text that is long</b>"), &root);
    rich->setObjectName(QStringLiteral("rich"));
    rich->setGeometry(0, 40, 40, 20);
    auto* wrapped = new QLabel(QStringLiteral("a b c d e f g h"), &root);
    wrapped->setWordWrap(true);
    wrapped->setGeometry(0, 60, 30, 60);
    auto* hidden = new QLabel(QStringLiteral("Hidden and far too long"), &root);
    hidden->setGeometry(0, 120, 10, 20);
    hidden->hide();
    auto* box = new QCheckBox(QStringLiteral("A check box with a long text"), &root);
    box->setObjectName(QStringLiteral("box"));
    box->setGeometry(0, 140, 50, 20);
    auto* group = new QGroupBox(QStringLiteral("A group title that is long"), &root);
    group->setObjectName(QStringLiteral("group"));
    group->setGeometry(0, 160, 40, 40);
    auto* tabs = new QTabWidget(&root);
    tabs->setObjectName(QStringLiteral("tabs"));
    for (const char* name : {"First tab", "Second tab", "Third tab", "Fourth tab"})
        tabs->addTab(new QWidget, QString::fromLatin1(name));
    tabs->setGeometry(0, 200, 120, 80);
    root.show();
    QCoreApplication::processEvents();

    const QStringList found = zv::test::clippedTexts(root);
    QStringList names;
    for (const QString& line : found)
        names << line.section(QLatin1Char(' '), 1, 1);
    names.sort();
    EXPECT_EQ(names, (QStringList{"box", "clipped", "group", "qt_tabwidget_tabbar", "rich"}))
        << found.join("\n").toStdString();
    EXPECT_TRUE(found.join("\n").contains("'Hide Grid & Caption' needs")) << found.join("\n").toStdString();
    EXPECT_TRUE(found.join("\n").contains("'Rich text that is long'")) << found.join("\n").toStdString();
    EXPECT_TRUE(found.join("\n").contains("QTabBar")) << found.join("\n").toStdString();

    // Widened, everything fits.
    clipped->setGeometry(0, 20, 390, 20);
    rich->setGeometry(0, 40, 390, 20);
    box->setGeometry(0, 140, 390, 20);
    group->setGeometry(0, 160, 390, 40);
    tabs->setGeometry(0, 200, 395, 80);
    QCoreApplication::processEvents();
    EXPECT_TRUE(zv::test::clippedTexts(root).isEmpty()) << zv::test::clippedTexts(root).join("\n").toStdString();
}

// The same widget's texts in height and against the window's edge: a label lower than its font,
// a wrapped label given fewer lines than its text needs and a label reaching past the window's
// right edge are reported; one past the edge inside a scroll view is not (it is scrolled to).
TEST(TextFit, TextsCutAtTheBottomOrByTheWindowsEdgeAreReported)
{
    QWidget root;
    root.resize(300, 300);
    auto* fits = new QLabel(QStringLiteral("Fits"), &root);
    fits->setGeometry(0, 0, 200, 30);
    auto* low = new QLabel(QStringLiteral("Edge Softness"), &root);
    low->setObjectName(QStringLiteral("low"));
    low->setGeometry(0, 30, 200, low->fontMetrics().height() / 2);
    auto* wrapped = new QLabel(QStringLiteral("a text that wraps over several lines of this narrow label"), &root);
    wrapped->setObjectName(QStringLiteral("wrapped"));
    wrapped->setWordWrap(true);
    wrapped->setGeometry(0, 60, 80, wrapped->fontMetrics().lineSpacing());
    auto* outside = new QLabel(QStringLiteral("Right column"), &root);
    outside->setObjectName(QStringLiteral("outside"));
    outside->setGeometry(250, 120, outside->fontMetrics().horizontalAdvance(outside->text()) + 10, 30);
    auto* area = new QScrollArea(&root);
    area->setGeometry(0, 160, 200, 100);
    auto* content = new QWidget;
    content->resize(600, 80);
    auto* scrolledLabel = new QLabel(QStringLiteral("Scrolled to"), content);
    scrolledLabel->setObjectName(QStringLiteral("scrolled"));
    scrolledLabel->setGeometry(400, 0, 150, 30);
    area->setWidget(content);
    root.show();
    QCoreApplication::processEvents();

    const QStringList found = zv::test::clippedTexts(root);
    QStringList names;
    for (const QString& line : found)
        names << line.section(QLatin1Char(' '), 1, 1);
    names.sort();
    EXPECT_EQ(names, (QStringList{"low", "outside", "wrapped"})) << found.join("\n").toStdString();
    EXPECT_TRUE(found.join("\n").contains("'Edge Softness' needs")) << found.join("\n").toStdString();
    EXPECT_TRUE(found.join("\n").contains("px of height")) << found.join("\n").toStdString();
    EXPECT_TRUE(found.join("\n").contains("'Right column' is cut by the edge of its window: 50 x"))
        << found.join("\n").toStdString();

    // Given their room, everything fits.
    low->setGeometry(0, 30, 200, 30);
    wrapped->setGeometry(0, 60, 80, wrapped->heightForWidth(80));
    outside->move(100, 120);
    QCoreApplication::processEvents();
    EXPECT_TRUE(zv::test::clippedTexts(root).isEmpty()) << zv::test::clippedTexts(root).join("\n").toStdString();
}

} // namespace
