#include "testsupport/TextFit.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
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

} // namespace
