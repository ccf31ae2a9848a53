// The stain info dialog: its form, the properties of its own stain only, the volume in cubic
// micrometres, the name's echo, the colour dialog's answers, and a picture.

#include "SarnikuiTestSupport.h"

#include <sarnikui/widgets/QStainInfoDialog.h>

#include <testsupport/Screenshot.h>

#include <QColorDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace zv::sarnikui {
namespace {

std::tuple<Stainwise, StainProperties> propertiesOf(int id, const std::string& name, StainColor colour, double volume)
{
    Stainwise stain;
    stain.id = id;
    stain.name = name;
    stain.color = colour;
    StainProperties properties;
    properties.meanIndex = 1.3712345678;
    properties.meanGradNorm = 0.0412;
    properties.volume = volume;
    properties.voxelCount = 4321;
    return {stain, properties};
}

class StainInfoDialogTest : public ::testing::Test
{
protected:
    QString text(const char* name) const
    {
        if (auto* label = dialog.findChild<QLabel*>(name))
            return label->text();
        return dialog.findChild<QLineEdit*>(name)->text();
    }
    QColor shownColour() const
    {
        auto* label = dialog.findChild<QLabel*>("labelColor");
        return label->palette().color(label->backgroundRole());
    }

    QStainInfoDialog dialog{3};
};

TEST_F(StainInfoDialogTest, TheFormIsBuiltWithItsNamesAndTexts)
{
    EXPECT_EQ(dialog.objectName(), "StainInfoDialog");
    EXPECT_EQ(dialog.size(), QSize(318, 241));
    EXPECT_EQ(text("labelVolumeText"), QStringLiteral("Volume (μm3)"));
    for (const char* value : {"labelVoxels", "labelVolumeMicroCube", "labelIndexV", "labelGradientV"}) {
        SCOPED_TRACE(value);
        auto* label = dialog.findChild<QLabel*>(value);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->styleSheet(), "QLabel { font-size: 10px; color:white;}");
        EXPECT_FALSE(label->isEnabled());
        EXPECT_EQ(label->text(), "0");
    }
    EXPECT_EQ(dialog.findChild<QWidget*>("pushButtonOK")->geometry(), QRect(230, 205, 75, 23));
}

TEST_F(StainInfoDialogTest, ItsOwnStainFillsItAndAnotherStainIsIgnored)
{
    QSignalSpy names(&dialog, &QStainInfoDialog::nameChanged);
    dialog.setStainProperties(propertiesOf(4, "Other", StainColor(1, 2, 3), 1e-15));
    EXPECT_EQ(text("editName"), "");
    EXPECT_EQ(text("labelVoxels"), "0");
    EXPECT_EQ(names.count(), 0);

    dialog.setStainProperties(propertiesOf(3, "Nucleus", StainColor(255, 100, 0), 2.5e-16));
    EXPECT_EQ(text("editName"), "Nucleus");
    EXPECT_EQ(text("labelVolumeMicroCube"), "250");
    EXPECT_EQ(text("labelIndexV"), "1.37123");
    EXPECT_EQ(text("labelGradientV"), "0.0412");
    EXPECT_EQ(text("labelVoxels"), "4321");
    EXPECT_EQ(shownColour(), QColor(255, 100, 0));
    ASSERT_EQ(names.count(), 1) << "the name set from the stain goes through the edit";
    EXPECT_EQ(names.at(0).at(0).toString(), "Nucleus");
    dialog.setStainProperties(propertiesOf(3, "Nucleus", StainColor(255, 100, 0), 2.5e-16));
    EXPECT_EQ(names.count(), 1) << "an unchanged name is not a change";
}

TEST_F(StainInfoDialogTest, TypingEmitsEveryChange)
{
    dialog.show();
    QSignalSpy names(&dialog, &QStainInfoDialog::nameChanged);
    auto* edit = dialog.findChild<QLineEdit*>("editName");
    edit->setFocus();
    QTest::keyClicks(edit, "ab");
    ASSERT_EQ(names.count(), 2);
    EXPECT_EQ(names.at(1).at(0).toString(), "ab");
}

TEST_F(StainInfoDialogTest, TheColourDialogEmitsOnlyANewAcceptedColour)
{
    dialog.setStainProperties(propertiesOf(3, "Nucleus", StainColor(255, 100, 0), 2.5e-16));
    ASSERT_TRUE(test::showAndExpose(dialog));
    QSignalSpy colours(&dialog, &QStainInfoDialog::colorChanged);
    struct Case
    {
        const char* name;
        bool accept;
        QColor chosen;
        bool emitted;
    };
    for (const Case& c : {Case{"cancelled", false, QColor(0, 0, 255), false},
                          Case{"accepted unchanged", true, QColor(255, 100, 0), false},
                          Case{"accepted new", true, QColor(0, 0, 255), true}}) {
        SCOPED_TRACE(c.name);
        colours.clear();
        QTest::mouseClick(dialog.findChild<QToolButton*>("tbPalette"), Qt::LeftButton);
        EXPECT_FALSE(dialog.isVisible()) << "it steps aside for the colour dialog";
        QColorDialog* chooser = dialog.colorDialog();
        ASSERT_NE(chooser, nullptr);
        EXPECT_EQ(chooser->currentColor(), shownColour());
        EXPECT_TRUE(chooser->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_TRUE(chooser->windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_EQ(chooser->parent(), nullptr);
        chooser->setCurrentColor(c.chosen);
        if (c.accept)
            chooser->accept();
        else
            chooser->reject();
        EXPECT_EQ(colours.count(), c.emitted ? 1 : 0);
        if (c.emitted) {
            EXPECT_EQ(colours.at(0).at(0).value<QColor>(), c.chosen);
            EXPECT_EQ(shownColour(), c.chosen);
        }
        EXPECT_TRUE(dialog.isVisible()) << "the info dialog comes back";
        EXPECT_EQ(dialog.colorDialog(), nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST(StainInfoDialogAlone, AColourDialogOutlivingItsInfoDialogFinishesQuietly)
{
    auto* dialog = new QStainInfoDialog(0);
    dialog->show();
    QTest::mouseClick(dialog->findChild<QToolButton*>("tbPalette"), Qt::LeftButton);
    QPointer<QColorDialog> chooser = dialog->colorDialog();
    ASSERT_FALSE(chooser.isNull());
    delete dialog;
    chooser->setCurrentColor(Qt::green);
    chooser->accept();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(chooser.isNull());
}

TEST(StainInfoDialogPictures, TheFilledDialogMatchesItsPicture)
{
    test::useApplicationLook();
    QStainInfoDialog dialog(1);
    dialog.setStainProperties(propertiesOf(1, "Membrane", StainColor(40, 200, 80), 1.2345e-15));
    ASSERT_TRUE(test::showAndExpose(dialog));
    EXPECT_TRUE(zv::test::matchesScreenshot(dialog.grab().toImage(), test::screen("stain-info-dialog.png")));
}

} // namespace
} // namespace zv::sarnikui
