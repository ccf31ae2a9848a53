// The content and format pages over real exporters: which buttons are shown, enabled and
// checked, the frame-rate bounds, what leaving the page writes, the hover texts and the pictures.

#include "ContentPage.h"
#include "FormatPage.h"
#include "PageHost.h"
#include "WizardTestSupport.h"

#include <testsupport/Screenshot.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QRadioButton>
#include <QTest>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zv::export_core::gui::test {
namespace {

using Choice = FormatOptions::Choice;

const std::map<ContentType, QString> CONTENT_LABELS{
    {ContentType::RI, "RI"},
    {ContentType::Stained, "Digital staining"},
    {ContentType::Overlayed, "Overlay"},
    {ContentType::FluoMix, "Fluo Mix"},
    {ContentType::Staining3DRendering, "Digital staining 3D rendering"},
    {ContentType::RI3DRendering, "RI 3D Rendering"},
};

const std::map<FluoChannel, QString> CHANNEL_LABELS{
    {FluoChannel::DAPI, "Fluo Channel DAPI"},
    {FluoChannel::GFP, "Fluo Channel FITC"},
    {FluoChannel::OFP, "Fluo Channel TRITC"},
    {FluoChannel::RFP, "Fluo Channel Cy5"},
};

/// The labels of the buttons a content record offers.
std::set<std::string> offeredLabels(const ContentOptions& options)
{
    std::set<std::string> labels;
    for (ContentType type : options.availableTypes)
        if (type != ContentType::Fluo)
            labels.insert(CONTENT_LABELS.at(type).toStdString());
    for (FluoChannel channel : options.availableChannels)
        labels.insert(CHANNEL_LABELS.at(channel).toStdString());
    return labels;
}

std::set<std::string> shownContentButtons(const QWidget& page)
{
    std::set<std::string> shown;
    for (QRadioButton* button : page.findChildren<QRadioButton*>())
        if (!button->isHidden())
            shown.insert(button->text().toStdString());
    return shown;
}

class ContentPageTest : public WizardTest
{
protected:
    /// An exporter of the RI-and-channels acquisition with its frames confirmed, as the frame
    /// page leaves it.
    std::unique_ptr<Exporter> channelsExporter(bool rendering)
    {
        open(channelsVol());
        std::unique_ptr<Exporter> exporter = rendering ? renderingExporter(0) : locationExporter();
        exporter->confirmFrame();
        return exporter;
    }
};

TEST_F(ContentPageTest, ShowsExactlyTheContentsTheExporterOffers)
{
    const auto exporter = channelsExporter(true);
    if (HasFatalFailure())
        return;
    PageHost<ContentPage> host(*exporter);
    ASSERT_TRUE(host.exposed);
    EXPECT_EQ(host.page->title(), "Select the type of content to export.");
    const std::set<std::string> shown = shownContentButtons(*host.page);
    EXPECT_EQ(shown, offeredLabels(exporter->contentOptions()));
    for (const char* label : {"RI", "Fluo Channel DAPI", "Fluo Channel TRITC"})
        EXPECT_EQ(shown.count(label), 1u) << label;
    for (const char* label : {"Fluo Channel FITC", "Fluo Channel Cy5"})
        EXPECT_TRUE(buttonWithText(*host.page, label)->isHidden()) << label;
}

TEST_F(ContentPageTest, LocationFormHidesBothRenderings)
{
    const auto exporter = channelsExporter(false);
    if (HasFatalFailure())
        return;
    PageHost<ContentPage> host(*exporter);
    EXPECT_TRUE(buttonWithText(*host.page, "Digital staining 3D rendering")->isHidden());
    EXPECT_TRUE(buttonWithText(*host.page, "RI 3D Rendering")->isHidden());
    EXPECT_FALSE(buttonWithText(*host.page, "RI")->isHidden());
}

TEST_F(ContentPageTest, ChecksTheExportersChoice)
{
    const auto exporter = channelsExporter(true);
    if (HasFatalFailure())
        return;
    exporter->contentOptions().contentType = ContentType::Fluo;
    exporter->contentOptions().fluoChannel = FluoChannel::OFP;
    PageHost<ContentPage> host(*exporter);
    EXPECT_TRUE(buttonWithText(*host.page, "Fluo Channel TRITC")->isChecked());
    EXPECT_EQ(widgetWithText<QLabel>(*host.page, "Exports the fluorescence channel: TRITC")->minimumHeight(), 30);

    exporter->contentOptions().contentType = ContentType::RI;
    exporter->contentOptions().fluoChannel = FluoChannel::INVALID;
    host.page->initializePage();
    EXPECT_TRUE(buttonWithText(*host.page, "RI")->isChecked());
    EXPECT_FALSE(buttonWithText(*host.page, "Fluo Channel TRITC")->isChecked());
    EXPECT_NE(widgetWithText<QLabel>(*host.page, "Exports the measured refractive index."), nullptr);
}

TEST_F(ContentPageTest, HiddenPostProcessingBoxStillWritesItsState)
{
    const auto exporter = channelsExporter(true);
    if (HasFatalFailure())
        return;
    ASSERT_FALSE(exporter->contentOptions().postProcessingAvailable) << "the manager has no processing chain";
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "stored true" : "stored false");
        // A fresh page each time: the box is only ever checked on entry, never cleared.
        exporter->contentOptions().postProcessing = stored;
        PageHost<ContentPage> host(*exporter);
        QCheckBox* box = widgetWithText<QCheckBox>(*host.page, "Export Post Processed data (instead of Raw).");
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isHidden());
        EXPECT_EQ(box->isChecked(), stored);
        exporter->contentOptions().postProcessing = !stored;
        ASSERT_TRUE(host.next());
        EXPECT_EQ(exporter->contentOptions().postProcessing, stored);
    }
}

TEST_F(ContentPageTest, LeavingWritesTheClickedContentAndConfirmsIt)
{
    const auto exporter = channelsExporter(true);
    if (HasFatalFailure())
        return;
    PageHost<ContentPage> host(*exporter);
    QAbstractButton* dapi = buttonWithText(*host.page, "Fluo Channel DAPI");
    ASSERT_NE(dapi, nullptr);
    click(dapi);
    EXPECT_NE(widgetWithText<QLabel>(*host.page, "Exports the fluorescence channel: DAPI"), nullptr);
    exporter->slicingOptions().all = IndexRange{7, 7, 1};
    ASSERT_TRUE(host.next());
    EXPECT_EQ(exporter->contentOptions().contentType, ContentType::Fluo);
    EXPECT_EQ(exporter->contentOptions().fluoChannel, FluoChannel::DAPI);
    // confirmContent made the slice bounds from the stains manager's 4 slices: -1 .. 2.
    EXPECT_EQ(exporter->slicingOptions().all.first, -1);
    EXPECT_EQ(exporter->slicingOptions().all.last, 2);
}

TEST_F(ContentPageTest, HoverTextsAreThoseOfTheContents)
{
    const auto exporter = channelsExporter(true);
    if (HasFatalFailure())
        return;
    const std::vector<std::pair<QString, QString>> cases{
        {"RI", "Exports the measured refractive index."},
        {"Fluo Channel DAPI", "Exports the fluorescence channel: DAPI"},
        {"Fluo Channel FITC", "Exports the fluorescence channel: FITC"},
        {"Fluo Channel TRITC", "Exports the fluorescence channel: TRITC"},
        {"Fluo Channel Cy5", "Exports the fluorescence channel: Cy5"},
        {"Digital staining", "Exports the digital stains as an image."},
        {"Overlay", "Exports the overlayed refractive index with digital stains and fluo signal if applicable."},
        {"Fluo Mix", "Exports each available fluorescence channel as a RGB channel in increasing wavelength "
                     "order\n(i.e. if 3 channels are available: DAPI on Blue; FITC on Green; Cy5 or TRITC on Red)"},
        {"Digital staining 3D rendering",
         "Exports 3D rendering of stained refractive index as shown in Sarnik top right panel."},
        {"RI 3D Rendering", "Exports 3D rendering of measured refractive index as shown in Sarnik's top right panel."},
    };
    ContentPage page(exporter.get(), nullptr);
    std::vector<QString> order;
    for (QRadioButton* button : page.findChildren<QRadioButton*>())
        order.push_back(button->text());
    std::vector<QString> expectedOrder;
    for (const auto& [label, toolTip] : cases) {
        SCOPED_TRACE(label.toStdString());
        expectedOrder.push_back(label);
        QAbstractButton* button = buttonWithText(page, label);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->toolTip(), toolTip);
    }
    EXPECT_EQ(order, expectedOrder) << "the buttons in layout order";
}

TEST_F(ContentPageTest, MatchesItsPicture)
{
    const auto exporter = channelsExporter(true);
    if (HasFatalFailure())
        return;
    PageHost<ContentPage> host(*exporter);
    ASSERT_TRUE(host.exposed);
    EXPECT_TRUE(zv::test::matchesScreenshot(host.page->grab().toImage(),
                                            std::filesystem::path(ZV_SCREENS_DIR) / "content-page.png"));
}

class FormatPageTest : public WizardTest
{
protected:
    /// An exporter of the 10 RI frames with frames, content and slices confirmed.
    std::unique_ptr<Exporter> riExporter()
    {
        open(riVol());
        std::unique_ptr<Exporter> exporter = renderingExporter(0);
        exporter->confirmFrame();
        exporter->confirmContent();
        exporter->slicingOptions().mode = 1;
        exporter->confirmSlicing();
        return exporter;
    }
};

struct EnablingCase
{
    const char* name;
    std::set<Choice> available;
    bool stack3DAvailable;
};

TEST_F(FormatPageTest, EnablesTheOfferedChoicesAndStacksOnlyWhenAvailable)
{
    const auto exporter = riExporter();
    if (HasFatalFailure())
        return;
    const std::vector<EnablingCase> cases{
        {"every choice with stacks",
         {Choice::TiffFloat, Choice::Tiff8, Choice::Tiff16, Choice::TiffRGBA, Choice::Raw, Choice::PNG, Choice::AVI},
         true},
        {"every choice without stacks",
         {Choice::TiffFloat, Choice::Tiff8, Choice::Tiff16, Choice::TiffRGBA, Choice::Raw, Choice::PNG, Choice::AVI},
         false},
        {"refractive index", {Choice::TiffFloat, Choice::Tiff8, Choice::Tiff16, Choice::Raw, Choice::PNG}, true},
        {"colour", {Choice::TiffRGBA, Choice::PNG, Choice::AVI}, true},
        {"nothing", {}, true},
    };
    const std::vector<std::tuple<QString, Choice, bool>> buttons{
        {"2D Tiff, float", Choice::TiffFloat, false},
        {"2D Tiff, 8-bits", Choice::Tiff8, false},
        {"2D Tiff, 16-bits", Choice::Tiff16, false},
        {"3D Tiff, float", Choice::TiffFloat, true},
        {"3D Tiff, 8-bits", Choice::Tiff8, true},
        {"3D Tiff, 16-bits", Choice::Tiff16, true},
        {"2D Tiff, RGBA", Choice::TiffRGBA, false},
        {"3D Tiff, RGBA", Choice::TiffRGBA, true},
        {"2D Raw", Choice::Raw, false},
        {"3D Raw", Choice::Raw, true},
        {"PNG", Choice::PNG, false},
        {"AVI", Choice::AVI, false},
    };
    PageHost<FormatPage> host(*exporter);
    EXPECT_EQ(host.page->title(), "Select the format to use.");
    for (const EnablingCase& c : cases) {
        SCOPED_TRACE(c.name);
        exporter->formatOptions().availableChoices = c.available;
        exporter->formatOptions().stack3DAvailable = c.stack3DAvailable;
        host.page->initializePage();
        for (const auto& [label, choice, is3D] : buttons) {
            SCOPED_TRACE(label.toStdString());
            QAbstractButton* button = buttonWithText(*host.page, label);
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->isEnabled(), (!is3D || c.stack3DAvailable) && c.available.count(choice) != 0);
            EXPECT_FALSE(button->isHidden());
        }
    }
}

TEST_F(FormatPageTest, OneSliceDisablesStacksAndChecksTheFlatVariant)
{
    const auto exporter = riExporter();
    if (HasFatalFailure())
        return;
    // The current slice alone.
    exporter->slicingOptions().mode = 0;
    exporter->confirmSlicing();
    ASSERT_FALSE(exporter->formatOptions().stack3DAvailable);
    exporter->formatOptions().choice = Choice::Tiff16;
    exporter->formatOptions().stack3D = true;
    PageHost<FormatPage> host(*exporter);
    for (const char* label : {"3D Tiff, float", "3D Tiff, 8-bits", "3D Tiff, 16-bits", "3D Tiff, RGBA", "3D Raw"})
        EXPECT_FALSE(buttonWithText(*host.page, label)->isEnabled()) << label;
    EXPECT_TRUE(buttonWithText(*host.page, "2D Tiff, 16-bits")->isChecked());
    EXPECT_FALSE(buttonWithText(*host.page, "3D Tiff, 16-bits")->isChecked());
}

TEST_F(FormatPageTest, AGreyedFormatSaysWhyItCannotApplyAndAnOfferedOneDescribesItself)
{
    const auto exporter = riExporter();
    if (HasFatalFailure())
        return;
    // The current frame and the current slice alone: no movie, no stack.
    exporter->frameOptions().mode = 0;
    exporter->slicingOptions().mode = 0;
    exporter->confirmSlicing();
    ASSERT_FALSE(exporter->formatOptions().stack3DAvailable);
    exporter->formatOptions().availableChoices.erase(Choice::AVI);
    PageHost<FormatPage> host(*exporter);
    const struct
    {
        const char* label;
        bool enabled;
        const char* toolTip;
    } cases[] = {
        {"AVI", false, "A movie needs at least 4 frames."},
        {"3D Tiff, float", false, "A stack needs a volume content with at least 2 slices."},
        {"2D Tiff, RGBA", false, "Not available for the chosen content."},
        {"2D Tiff, 16-bits", true,
         "The data is evenly quantized to 16 bits according to the per-frame dynamics.\nExports an image per slice."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QAbstractButton* button = buttonWithText(*host.page, c.label);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->isEnabled(), c.enabled);
        EXPECT_EQ(button->toolTip(), c.toolTip);
    }
}

struct RateCase
{
    const char* name;
    int mode;
    IndexRange all;
    IndexRange range;
    int current;
    double maximum;
};

TEST_F(FormatPageTest, FrameRateIsBoundedByHalfTheExportedFrames)
{
    const auto exporter = riExporter();
    if (HasFatalFailure())
        return;
    const std::vector<RateCase> cases{
        {"all of 7 frames", 1, {0, 6, 1}, {0, 9, 1}, 0, 3},     {"a range of 7 frames", 2, {0, 9, 1}, {2, 8, 1}, 0, 3},
        {"all of 10 frames", 1, {0, 9, 1}, {0, 9, 1}, 0, 5},    {"the current frame", 0, {0, 9, 1}, {0, 9, 1}, 4, 1},
        {"a range of 1 frame", 2, {0, 9, 1}, {5, 5, 1}, 0, 1},  {"a range of 2 frames", 2, {0, 9, 1}, {5, 6, 1}, 0, 1},
        {"a range of 3 frames", 2, {0, 9, 1}, {5, 7, 1}, 0, 1}, {"all of 3 frames", 1, {0, 2, 1}, {0, 9, 1}, 0, 1},
    };
    PageHost<FormatPage> host(*exporter);
    QDoubleSpinBox* fps = host.page->findChild<QDoubleSpinBox*>();
    ASSERT_NE(fps, nullptr);
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.name);
        RangeOptions& frames = exporter->frameOptions();
        frames.mode = c.mode;
        frames.all = c.all;
        frames.range = c.range;
        frames.current = c.current;
        exporter->formatOptions().fps = 100.0;
        host.page->initializePage();
        EXPECT_EQ(fps->minimum(), 1.0);
        EXPECT_EQ(fps->maximum(), c.maximum);
        EXPECT_EQ(fps->value(), c.maximum) << "the stored rate is clamped into the range";
        exporter->formatOptions().fps = 0.5;
        host.page->initializePage();
        EXPECT_EQ(fps->value(), 1.0);
    }
}

TEST_F(FormatPageTest, FrameRateIsEditableOnlyWithAviEnabledAndChecked)
{
    const auto exporter = riExporter();
    if (HasFatalFailure())
        return;
    FormatOptions& format = exporter->formatOptions();
    format.availableChoices = {Choice::Tiff8, Choice::PNG, Choice::AVI};
    format.choice = Choice::AVI;
    PageHost<FormatPage> host(*exporter);
    QDoubleSpinBox* fps = host.page->findChild<QDoubleSpinBox*>();
    ASSERT_NE(fps, nullptr);
    EXPECT_TRUE(buttonWithText(*host.page, "AVI")->isChecked());
    EXPECT_TRUE(fps->isEnabled());
    click(buttonWithText(*host.page, "PNG"));
    EXPECT_FALSE(fps->isEnabled());
    EXPECT_NE(widgetWithText<QLabel>(*host.page,
                                     "The data is evenly quantized to 8 bits according to the per-frame dynamics."),
              nullptr);
    click(buttonWithText(*host.page, "AVI"));
    EXPECT_TRUE(fps->isEnabled());
    // Checked but not offered.
    format.availableChoices = {Choice::Tiff8, Choice::PNG};
    format.choice = Choice::AVI;
    host.page->initializePage();
    EXPECT_TRUE(buttonWithText(*host.page, "AVI")->isChecked());
    EXPECT_FALSE(buttonWithText(*host.page, "AVI")->isEnabled());
    EXPECT_FALSE(fps->isEnabled());
}

TEST_F(FormatPageTest, LeavingWritesChoiceStackAndRate)
{
    const auto exporter = riExporter();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(exporter->formatOptions().stack3DAvailable);
    PageHost<FormatPage> host(*exporter);
    click(buttonWithText(*host.page, "3D Tiff, 16-bits"));
    QDoubleSpinBox* fps = host.page->findChild<QDoubleSpinBox*>();
    ASSERT_NE(fps, nullptr);
    EXPECT_FALSE(fps->isEnabled());
    fps->setValue(2.0);
    ASSERT_TRUE(host.next());
    EXPECT_EQ(exporter->formatOptions().choice, Choice::Tiff16);
    EXPECT_TRUE(exporter->formatOptions().stack3D);
    EXPECT_EQ(exporter->formatOptions().fps, 2.0);
    // The format is confirmed: the expected files are listed now.
    exporter->namingOptions().root = native(m_out.path());
    exporter->namingOptions().pattern = "{FrameNumber}.tiff";
    EXPECT_EQ(exporter->listOutputCandidates().size(), 10u);
}

TEST_F(FormatPageTest, HoverTextsAreThoseOfTheFormats)
{
    const auto exporter = riExporter();
    if (HasFatalFailure())
        return;
    const std::vector<std::pair<QString, QString>> cases{
        {"2D Tiff, float", "Single-precision floating point TIFF export.\nExports an image per slice.\nWarning: some "
                           "viewers do not support TIFF with floating point data."},
        {"2D Tiff, 8-bits",
         "The data is evenly quantized to 8 bits according to the per-frame dynamics.\nExports an image per slice."},
        {"2D Tiff, 16-bits",
         "The data is evenly quantized to 16 bits according to the per-frame dynamics.\nExports an image per slice."},
        {"3D Tiff, float", "Single-precision floating point TIFF export.\nExports as a stack of images.\nWarning: "
                           "some viewers do not support TIFF with floating point data."},
        {"3D Tiff, 8-bits",
         "The data is evenly quantized to 8 bits according to the per-frame dynamics.\nExports as a stack of images."},
        {"3D Tiff, 16-bits", "The data is evenly quantized to 16 bits according to the per-frame dynamics.\nExports "
                             "as a stack of images."},
        {"2D Tiff, RGBA", "Colored (RGBA) TIFF export.\nExports an image per slice."},
        {"3D Tiff, RGBA", "Colored (RGBA) TIFF export.\nExports as a stack of images."},
        {"2D Raw", "Raw single-precision little-endian floating point export.\nExports an image per slice with data "
                   "layout: line/column."},
        {"3D Raw", "Raw single-precision little-endian floating point export.\nExports as a single image with data "
                   "layout: slice/line/column."},
        {"PNG", "The data is evenly quantized to 8 bits according to the per-frame dynamics."},
        {"AVI", "The data is evenly quantized to 8 bits according to the global frames dynamic."},
    };
    FormatPage page(exporter.get(), nullptr);
    for (const auto& [label, toolTip] : cases) {
        SCOPED_TRACE(label.toStdString());
        QAbstractButton* button = buttonWithText(page, label);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->toolTip(), toolTip);
    }
    EXPECT_EQ(page.findChildren<QRadioButton*>().size(), static_cast<qsizetype>(cases.size()));
    EXPECT_NE(widgetWithText<QLabel>(page, "fps:"), nullptr);
}

TEST_F(FormatPageTest, MatchesItsPictureForTheChannelsAcquisition)
{
    open(channelsVol());
    const auto exporter = renderingExporter(0);
    exporter->confirmFrame();
    exporter->confirmContent();
    exporter->slicingOptions().mode = 1;
    exporter->confirmSlicing();
    PageHost<FormatPage> host(*exporter);
    ASSERT_TRUE(host.exposed);
    EXPECT_TRUE(zv::test::matchesScreenshot(host.page->grab().toImage(),
                                            std::filesystem::path(ZV_SCREENS_DIR) / "format-page.png"));
}

} // namespace
} // namespace zv::export_core::gui::test
