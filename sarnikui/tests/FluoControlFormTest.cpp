// A fluorescence channel row: its state after enabling, the eye's two signals, a channel hidden
// with the eye staying hidden when the row is enabled again, disabling, colour choice, the
// slider's press and release.

#include "SarnikuiTestSupport.h"

#include <sarnikui/widgets/FluoControlForm.h>
#include <sarnikui/widgets/QChooseColorButton.h>
#include <sarnikui/widgets/QPieButton.h>

#include <gui/QInteractiveSlider.h>

#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace zv::sarnikui {
namespace {

using Params = std::tuple<std::string, int, FluoChannel>;

class FluoControlFormTest : public ::testing::Test
{
protected:
    FluoControlFormTest()
    {
        QObject::connect(&row, &FluoControlForm::paramsChanged, [this](StainColor c, int opacity, FluoChannel ch) {
            params.emplace_back(c.toHexString(), opacity, ch);
        });
        row.resize(581, 103);
        EXPECT_TRUE(test::showAndExpose(row));
    }

    QInteractiveSlider* slider() const { return row.findChild<QInteractiveSlider*>("opacitySlider"); }
    QChooseColorButton* colour() const { return row.findChild<QChooseColorButton*>("colorPicker"); }
    QToolButton* eye() const { return row.findChild<QToolButton*>("tbVisible"); }
    QLabel* label() const { return row.findChild<QLabel*>("channelNameLabel"); }
    qint64 eyeIcon() const { return eye()->icon().cacheKey(); }

    FluoControlForm row{FluoChannel::OFP};
    std::vector<Params> params;
};

TEST_F(FluoControlFormTest, EnablingShowsFullOpacityAndTheChannelColour)
{
    EXPECT_EQ(slider()->value(), 50) << "the new slider ignores the reset's 100";
    row.setEnabled(true);
    EXPECT_EQ(slider()->value(), 100);
    EXPECT_EQ(params, (std::vector<Params>{{"#ff6400", 100, FluoChannel::OFP}}));
    EXPECT_EQ(colour()->pieButton()->color(), QColor(255, 100, 0));
    EXPECT_EQ(colour()->pieButton()->status(), Selected);
    EXPECT_TRUE(colour()->isEnabled());
    EXPECT_EQ(label()->text(), "TRITC");
    EXPECT_EQ(label()->styleSheet(), "QLabel { border:0px; font-size:13px; font-weight:bold; color:#23282B; }");
    EXPECT_EQ(eyeIcon(), row.showingIcon().cacheKey());
}

TEST_F(FluoControlFormTest, TheEyeSendsZeroThenTheStoredOpacity)
{
    row.setEnabled(true);
    row.setOpacity(70);
    params.clear();
    QTest::mousePress(eye(), Qt::LeftButton);
    QTest::mouseRelease(eye(), Qt::LeftButton);
    EXPECT_FALSE(row.isChannelVisible());
    EXPECT_EQ(params, (std::vector<Params>{{"#ff6400", 0, FluoChannel::OFP}}));
    EXPECT_FALSE(slider()->isEnabled());
    EXPECT_FALSE(colour()->isEnabled());
    EXPECT_EQ(colour()->pieButton()->color(), QInteractiveSlider::DEFAULTGRAY);
    EXPECT_TRUE(eye()->isEnabled()) << "the eye can show it again";
    EXPECT_EQ(eyeIcon(), row.hiddenIcon().cacheKey());

    params.clear();
    QTest::mousePress(eye(), Qt::LeftButton);
    QTest::mouseRelease(eye(), Qt::LeftButton);
    EXPECT_TRUE(row.isChannelVisible());
    ASSERT_FALSE(params.empty());
    EXPECT_EQ(params.front(), (Params{"#ff6400", 70, FluoChannel::OFP}));
    EXPECT_EQ(params.back(), (Params{"#ff6400", 70, FluoChannel::OFP}));
    EXPECT_EQ(slider()->value(), 70);
    EXPECT_EQ(eyeIcon(), row.showingIcon().cacheKey());
}

TEST_F(FluoControlFormTest, AChannelHiddenWithTheEyeStaysHiddenAcrossEnabling)
{
    row.setEnabled(true);
    QTest::mousePress(eye(), Qt::LeftButton);
    QTest::mouseRelease(eye(), Qt::LeftButton);
    ASSERT_FALSE(row.isChannelVisible());
    params.clear();
    // The panel enables every row for each displayed image set.
    for (int shown = 0; shown < 3; ++shown)
        row.setEnabled(true);
    EXPECT_TRUE(params.empty()) << "no opacity goes out for a hidden channel";
    EXPECT_FALSE(row.isChannelVisible());
    EXPECT_EQ(eyeIcon(), row.hiddenIcon().cacheKey());
    EXPECT_FALSE(slider()->isEnabled());
    EXPECT_TRUE(eye()->isEnabled());
    // The next press shows it.
    QTest::mousePress(eye(), Qt::LeftButton);
    QTest::mouseRelease(eye(), Qt::LeftButton);
    EXPECT_TRUE(row.isChannelVisible());
    ASSERT_FALSE(params.empty());
    EXPECT_EQ(std::get<1>(params.front()), 100);
    // And the one after hides it again.
    params.clear();
    QTest::mousePress(eye(), Qt::LeftButton);
    QTest::mouseRelease(eye(), Qt::LeftButton);
    EXPECT_EQ(params, (std::vector<Params>{{"#ff6400", 0, FluoChannel::OFP}}));
}

TEST_F(FluoControlFormTest, DisablingGreysTheRowAndEnablingRestoresIt)
{
    row.setEnabled(true);
    row.setOpacity(30);
    row.setEnabled(false);
    EXPECT_FALSE(slider()->isEnabled());
    EXPECT_FALSE(colour()->isEnabled());
    EXPECT_FALSE(eye()->isEnabled());
    EXPECT_FALSE(label()->isEnabled());
    EXPECT_EQ(label()->styleSheet(), "QLabel { border:0px; font-size:11px; color:#23282B; }");
    EXPECT_EQ(eyeIcon(), row.hiddenIcon().cacheKey());
    params.clear();
    row.setEnabled(true);
    EXPECT_EQ(slider()->value(), 30);
    EXPECT_EQ(params, (std::vector<Params>{{"#ff6400", 30, FluoChannel::OFP}}));
    EXPECT_EQ(eyeIcon(), row.showingIcon().cacheKey());
    EXPECT_EQ(colour()->pieButton()->color(), QColor(255, 100, 0));
}

TEST_F(FluoControlFormTest, AChosenColourGoesOutAndSetColorOnlyShows)
{
    row.setEnabled(true);
    params.clear();
    QMetaObject::invokeMethod(colour(), "colorSelected", Q_ARG(QColor, QColor(10, 200, 30)));
    EXPECT_EQ(params, (std::vector<Params>{{"#0ac81e", 100, FluoChannel::OFP}}));
    EXPECT_EQ(row.color(), QColor(10, 200, 30));
    params.clear();
    row.setColor(QColor(1, 2, 3));
    EXPECT_TRUE(params.empty());
    EXPECT_EQ(row.color(), QColor(10, 200, 30));
    EXPECT_EQ(colour()->pieButton()->color(), QColor(1, 2, 3));
    row.resetDisplay();
    EXPECT_EQ(row.color(), QColor(255, 100, 0));
    EXPECT_EQ(row.opacity(), 100);
}

TEST_F(FluoControlFormTest, TheSlidersPressAndReleaseAreRelayed)
{
    row.setEnabled(true);
    QSignalSpy pressed(&row, &FluoControlForm::sliderPressed);
    QSignalSpy released(&row, &FluoControlForm::sliderReleased);
    emit slider()->sliderPressed();
    emit slider()->sliderReleased();
    EXPECT_EQ(pressed.count(), 1);
    EXPECT_EQ(released.count(), 1);
}

} // namespace
} // namespace zv::sarnikui
