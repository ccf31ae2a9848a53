// Text that does not fit, without a picture: each dialog of the window, built as the
// application builds it (its look installed) and shown at its own size on the test display, has
// every label, button, group title and tab bar wide enough for its text by its font's metrics.

#include "SarnikuiTestSupport.h"

#include <sarnikui/widgets/Q4DSetupDialog.h>
#include <sarnikui/widgets/QFluoSetupDialog.h>
#include <sarnikui/widgets/QMicroscopeOptions.h>
#include <sarnikui/widgets/QRIBackgroundAddDialog.h>
#include <sarnikui/widgets/QRIBackgroundDialog.h>
#include <sarnikui/widgets/QStainInfoDialog.h>
#include <sarnikui/widgets/QUpdateDialog.h>
#include <sarnikui/widgets/QWhiteLight.h>

#include <definitions/fluo/FluoChannel.h>
#include <testsupport/TextFit.h>

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace zv::sarnikui {
namespace {

struct Dialog
{
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;
    /// A window of its own, whose title the user sees; else a panel placed in the main window.
    bool window = true;
};

const std::vector<FluoChannel> FOUR{FluoChannel::DAPI, FluoChannel::GFP, FluoChannel::OFP, FluoChannel::RFP};

class TextFitTest : public ::testing::TestWithParam<Dialog>
{
};

TEST_P(TextFitTest, EveryTextFitsItsWidth)
{
    test::useApplicationLook();
    std::unique_ptr<QWidget> widget = GetParam().make();
    ASSERT_TRUE(test::showAndExpose(*widget));
    QCoreApplication::processEvents();
    const QStringList clipped = zv::test::clippedTexts(*widget);
    EXPECT_TRUE(clipped.isEmpty()) << clipped.join("\n").toStdString();
    if (GetParam().window) {
        EXPECT_NE(widget->windowTitle(), "Form");
        EXPECT_NE(widget->windowTitle(), "Dialog");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, TextFitTest,
    ::testing::Values(
        Dialog{"SingleShot", [] { return std::make_unique<QRIBackgroundDialog>(FOUR); }},
        Dialog{"TimeLapse", [] { return std::make_unique<Q4DSetupDialog>(FOUR, std::chrono::duration<double>(4.0)); }},
        Dialog{"FluorescenceSetup",
               [] {
                   return std::make_unique<QFluoSetupDialog>(
                       QList<FluoChannel>{FluoChannel::DAPI, FluoChannel::GFP, FluoChannel::OFP, FluoChannel::RFP},
                       FOUR);
               }},
        Dialog{"MicroscopeOptions", [] { return std::make_unique<QMicroscopeOptions>(nullptr); }},
        Dialog{"StainInfo", [] { return std::make_unique<QStainInfoDialog>(0); }},
        Dialog{"NewMountingMedium", [] { return std::make_unique<QRIBackgroundAddDialog>(); }},
        Dialog{"Update", [] { return std::make_unique<QUpdateDialog>("1.2.3", "Notes of the release."); }},
        Dialog{"WhiteLight", [] { return std::make_unique<QWhiteLight>(); }}),
    [](const ::testing::TestParamInfo<Dialog>& info) { return std::string(info.param.name); });

} // namespace
} // namespace zv::sarnikui
