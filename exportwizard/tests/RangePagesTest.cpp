// The frame and slicing pages over real exporters: their texts, bounds and values on entry, what
// leaving them stores, and the mutual bounds of From and To.

#include "FramePage.h"
#include "PageHost.h"
#include "SlicingPage.h"
#include "WizardTestSupport.h"

#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

namespace zv::export_core::gui::test {
namespace {

QSpinBox* spin(const QWidget& page, const char* name)
{
    auto* box = page.findChild<QSpinBox*>(name);
    EXPECT_NE(box, nullptr) << name;
    return box;
}

QLabel* label(const QWidget& page, const char* name)
{
    auto* found = page.findChild<QLabel*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

QRadioButton* radio(const QWidget& page, const char* name)
{
    auto* found = page.findChild<QRadioButton*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

class RangePagesTest : public WizardTest
{
protected:
    /// The 10 RI frames with frame index 4 on screen: all frames 0 .. 9, current 4.
    std::unique_ptr<Exporter> tenFrames()
    {
        open(riVol());
        return renderingExporter(4);
    }
};

TEST_F(RangePagesTest, FramePageShowsFramesNumberedFromOne)
{
    const auto exporter = tenFrames();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(exporter->frameOptions().all.first, 0);
    ASSERT_EQ(exporter->frameOptions().all.last, 9);
    ASSERT_EQ(exporter->frameOptions().current, 4);
    PageHost<FramePage> host(*exporter);
    const QWidget& page = *host.page;
    EXPECT_EQ(host.page->title(), "Select the Frame(s) to export.");
    EXPECT_EQ(radio(page, "btnCurrent")->text(), "Current Frame (5)");
    EXPECT_EQ(radio(page, "btnAll")->text(), "All Frames");
    EXPECT_EQ(radio(page, "btnRange")->text(), "Range:");
    EXPECT_EQ(label(page, "lblFrom")->text(), "From (min 1)");
    EXPECT_EQ(label(page, "lblTo")->text(), "To (max 10)");
    EXPECT_EQ(label(page, "lblStride")->text(), "Stride (max 9)");
    EXPECT_FALSE(label(page, "lblStride")->isHidden());
    EXPECT_FALSE(spin(page, "spinStride")->isHidden());
    EXPECT_EQ(spin(page, "spinFrom")->minimum(), 1);
    EXPECT_EQ(spin(page, "spinFrom")->maximum(), 10);
    EXPECT_EQ(spin(page, "spinFrom")->value(), 1);
    EXPECT_EQ(spin(page, "spinTo")->value(), 10);
    EXPECT_EQ(spin(page, "spinStride")->minimum(), 1);
    EXPECT_EQ(spin(page, "spinStride")->maximum(), 9);
    // A new exporter chooses all frames; the spin boxes follow the range button.
    EXPECT_TRUE(radio(page, "btnAll")->isChecked());
    EXPECT_FALSE(spin(page, "spinFrom")->isEnabled());
    click(radio(page, "btnRange"));
    EXPECT_TRUE(spin(page, "spinFrom")->isEnabled());
    EXPECT_TRUE(spin(page, "spinTo")->isEnabled());
    EXPECT_TRUE(spin(page, "spinStride")->isEnabled());
    EXPECT_TRUE(label(page, "lblFrom")->isEnabled());
    click(radio(page, "btnCurrent"));
    EXPECT_FALSE(spin(page, "spinStride")->isEnabled());
}

TEST_F(RangePagesTest, FrameRangeIsStoredZeroBasedAndAllKeepsIt)
{
    const auto exporter = tenFrames();
    if (HasFatalFailure())
        return;
    PageHost<FramePage> host(*exporter);
    const QWidget& page = *host.page;
    click(radio(page, "btnRange"));
    spin(page, "spinFrom")->setValue(3);
    spin(page, "spinTo")->setValue(7);
    spin(page, "spinStride")->setValue(2);
    ASSERT_TRUE(host.next());
    const RangeOptions& frames = exporter->frameOptions();
    EXPECT_EQ(frames.range.first, 2);
    EXPECT_EQ(frames.range.last, 6);
    EXPECT_EQ(frames.range.stride, 2);
    EXPECT_EQ(frames.mode, 2);
    // confirmFrame listed frames 2, 4 and 6.
    ASSERT_EQ(exporter->namingOptions().frames.size(), 3u);
    EXPECT_EQ(exporter->namingOptions().frames.back().first, 6);

    // Entered again: the range is checked, the boxes show the whole range again, the stride the
    // stored one.
    host.wizard.restart();
    EXPECT_TRUE(radio(page, "btnRange")->isChecked());
    EXPECT_EQ(spin(page, "spinFrom")->value(), 1);
    EXPECT_EQ(spin(page, "spinTo")->value(), 10);
    EXPECT_EQ(spin(page, "spinStride")->value(), 2);
    click(radio(page, "btnAll"));
    ASSERT_TRUE(host.next());
    EXPECT_EQ(frames.mode, 1);
    EXPECT_EQ(frames.range.first, 2);
    EXPECT_EQ(frames.range.last, 6);
    EXPECT_EQ(frames.range.stride, 2);

    host.wizard.restart();
    click(radio(page, "btnCurrent"));
    ASSERT_TRUE(host.next());
    EXPECT_EQ(frames.mode, 0);
    EXPECT_EQ(frames.range.first, 2);
}

TEST_F(RangePagesTest, FromAndToBoundEachOther)
{
    const auto exporter = tenFrames();
    if (HasFatalFailure())
        return;
    PageHost<FramePage> host(*exporter);
    QSpinBox* from = spin(*host.page, "spinFrom");
    QSpinBox* to = spin(*host.page, "spinTo");
    click(radio(*host.page, "btnRange"));
    from->setValue(6);
    EXPECT_EQ(to->minimum(), 6);
    to->setValue(2);
    EXPECT_EQ(to->value(), 6) << "To cannot go below From";
    to->setValue(8);
    EXPECT_EQ(from->maximum(), 8);
    from->setValue(9);
    EXPECT_EQ(from->value(), 8) << "From cannot pass To";
    // Typed in by the user.
    from->selectAll();
    QTest::keyClicks(from, "4");
    EXPECT_EQ(from->value(), 4);
    EXPECT_EQ(to->minimum(), 4);
    // A new entry restores the whole range on both.
    host.page->initializePage();
    EXPECT_EQ(from->maximum(), 10);
    EXPECT_EQ(to->minimum(), 1);
}

TEST_F(RangePagesTest, SingleFrameLeavesStrideOne)
{
    const auto exporter = tenFrames();
    if (HasFatalFailure())
        return;
    exporter->frameOptions().all = IndexRange{3, 3, 1};
    exporter->frameOptions().range.stride = 4;
    PageHost<FramePage> host(*exporter);
    QSpinBox* stride = spin(*host.page, "spinStride");
    EXPECT_EQ(stride->minimum(), 1);
    EXPECT_EQ(stride->maximum(), 1);
    EXPECT_EQ(stride->value(), 1);
    EXPECT_EQ(label(*host.page, "lblStride")->text(), "Stride (max 0)");
    EXPECT_EQ(label(*host.page, "lblFrom")->text(), "From (min 4)");
    EXPECT_EQ(label(*host.page, "lblTo")->text(), "To (max 4)");
}

TEST_F(RangePagesTest, StoredModesCheckTheirButtons)
{
    const auto exporter = tenFrames();
    if (HasFatalFailure())
        return;
    PageHost<FramePage> host(*exporter);
    const std::vector<std::pair<int, const char*>> cases{
        {0, "btnCurrent"}, {1, "btnAll"}, {2, "btnRange"}, {7, "btnAll"}, {-1, "btnAll"}};
    for (const auto& [mode, button] : cases) {
        SCOPED_TRACE(mode);
        exporter->frameOptions().mode = mode;
        host.page->initializePage();
        EXPECT_TRUE(radio(*host.page, button)->isChecked());
        EXPECT_EQ(spin(*host.page, "spinFrom")->isEnabled(), mode == 2);
    }
}

TEST_F(RangePagesTest, SlicingPageShowsCentreBasedSlicesWithoutStride)
{
    open(riVol());
    if (HasFatalFailure())
        return;
    StainsSlices::set(m_manager->stainsManager(), 11);
    const auto exporter = renderingExporter(0);
    exporter->confirmFrame();
    exporter->confirmContent();
    ASSERT_EQ(exporter->slicingOptions().all.first, -5);
    ASSERT_EQ(exporter->slicingOptions().all.last, 5);
    PageHost<SlicingPage> host(*exporter);
    const QWidget& page = *host.page;
    EXPECT_EQ(host.page->title(), "Select the Slice(s) to export.");
    EXPECT_EQ(radio(page, "btnCurrent")->text(), "Current Slice (0)");
    EXPECT_EQ(radio(page, "btnAll")->text(), "All Slices");
    EXPECT_EQ(label(page, "lblFrom")->text(), "From (min -5)");
    EXPECT_EQ(label(page, "lblTo")->text(), "To (max 5)");
    EXPECT_TRUE(label(page, "lblStride")->isHidden());
    EXPECT_TRUE(spin(page, "spinStride")->isHidden());
    EXPECT_EQ(spin(page, "spinFrom")->minimum(), -5);
    EXPECT_EQ(spin(page, "spinTo")->maximum(), 5);
    // The exporter starts with the current slice.
    EXPECT_TRUE(radio(page, "btnCurrent")->isChecked());

    click(radio(page, "btnRange"));
    spin(page, "spinFrom")->setValue(-2);
    spin(page, "spinTo")->setValue(3);
    ASSERT_TRUE(host.next());
    const RangeOptions& slices = exporter->slicingOptions();
    EXPECT_EQ(slices.mode, 2);
    EXPECT_EQ(slices.range.first, -2);
    EXPECT_EQ(slices.range.last, 3);
    EXPECT_EQ(slices.range.stride, 1);
    // confirmSlicing listed the six slices.
    EXPECT_EQ(exporter->namingOptions().slices, (std::vector<int>{-2, -1, 0, 1, 2, 3}));
}

} // namespace
} // namespace zv::export_core::gui::test
