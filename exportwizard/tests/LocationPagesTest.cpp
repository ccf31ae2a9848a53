// The location and grid-scan pages over real multi-location exporters: their texts, the checked
// button on entry, what leaving them stores, and a refused confirmation.

#include "GridscanPage.h"
#include "LocationPage.h"
#include "PageHost.h"
#include "WizardTestSupport.h"

#include <QRadioButton>
#include <QSettings>
#include <QTest>

namespace zv::export_core::gui::test {
namespace {

class LocationPagesTest : public WizardTest
{
};

TEST_F(LocationPagesTest, PreselectedButtonCountsTheLocations)
{
    open(threeXvol());
    if (HasFatalFailure())
        return;
    {
        const auto exporter = locationExporter({b3First(), b3Second(), c5()});
        PageHost<LocationPage> host(*exporter);
        EXPECT_EQ(host.page->title(), "Select the locations to export.");
        EXPECT_NE(buttonWithText(*host.page, "All Locations"), nullptr);
        EXPECT_NE(buttonWithText(*host.page, "Preselected (3 locations)"), nullptr);
    }
    const auto exporter = locationExporter();
    PageHost<LocationPage> host(*exporter);
    EXPECT_NE(buttonWithText(*host.page, "Preselected (0 locations)"), nullptr);
}

TEST_F(LocationPagesTest, RememberedModeChecksPreselectedAndLeavingStoresTheChoice)
{
    open(threeXvol());
    if (HasFatalFailure())
        return;
    QSettings().setValue("Export/PreviousSettings/Location", 1);
    const auto exporter = locationExporter({b3First(), b3Second()});
    ASSERT_TRUE(exporter->hasLocationOptions());
    PageHost<LocationPage> host(*exporter);
    QAbstractButton* preselected = buttonWithText(*host.page, "Preselected (2 locations)");
    QAbstractButton* all = buttonWithText(*host.page, "All Locations");
    ASSERT_NE(preselected, nullptr);
    ASSERT_NE(all, nullptr);
    EXPECT_TRUE(preselected->isChecked());

    click(all);
    ASSERT_TRUE(host.next());
    EXPECT_EQ(exporter->locationOptions().mode, 0);
    EXPECT_EQ(exporter->namingOptions().locations.size(), 1u + 1u + 9u) << "every location, C5 per grid position";

    host.wizard.restart();
    EXPECT_TRUE(all->isChecked());
    click(preselected);
    ASSERT_TRUE(host.next());
    EXPECT_EQ(exporter->locationOptions().mode, 1);
    EXPECT_EQ(exporter->namingOptions().locations.size(), 2u);

    // Any other remembered mode that is not 0 means the preselection as well.
    exporter->locationOptions().mode = 3;
    host.wizard.restart();
    EXPECT_TRUE(preselected->isChecked());
}

TEST_F(LocationPagesTest, RefusedConfirmationKeepsTheWizardOnThePage)
{
    // The only preselected location lost its file: nothing can be opened.
    open(chainXvol());
    if (HasFatalFailure())
        return;
    const auto exporter = locationExporter({b3Second()});
    ASSERT_TRUE(exporter->hasLocationOptions());
    ASSERT_TRUE(exporter->canExport());
    PageHost<LocationPage> host(*exporter);
    ASSERT_TRUE(buttonWithText(*host.page, "Preselected (1 locations)")->isChecked());
    EXPECT_FALSE(host.next());
    EXPECT_EQ(host.wizard.currentPage(), host.page);
    EXPECT_FALSE(exporter->canExport());
    EXPECT_EQ(exporter->locationOptions().mode, 1);
}

TEST_F(LocationPagesTest, GridscanPageChecksFirstOnlyForAnyOtherModeThanZero)
{
    open(threeXvol());
    if (HasFatalFailure())
        return;
    const auto exporter = locationExporter();
    ASSERT_TRUE(exporter->hasGridscanOptions());
    PageHost<GridscanPage> host(*exporter);
    EXPECT_EQ(host.page->title(), "Select the gridscan positions to export.");
    QAbstractButton* firstOnly = buttonWithText(*host.page, "First only");
    QAbstractButton* all = buttonWithText(*host.page, "All");
    ASSERT_NE(firstOnly, nullptr);
    ASSERT_NE(all, nullptr);
    const std::vector<std::pair<int, QAbstractButton*>> cases{
        {0, all}, {1, firstOnly}, {5, firstOnly}, {-2, firstOnly}};
    for (const auto& [mode, checked] : cases) {
        SCOPED_TRACE(mode);
        exporter->gridscanOptions().mode = mode;
        host.page->initializePage();
        EXPECT_TRUE(checked->isChecked());
    }
}

TEST_F(LocationPagesTest, GridscanPageStoresZeroOrOneAndConfirms)
{
    open(threeXvol());
    if (HasFatalFailure())
        return;
    const auto exporter = locationExporter();
    exporter->gridscanOptions().mode = 5;
    PageHost<GridscanPage> host(*exporter);
    ASSERT_TRUE(host.next());
    EXPECT_EQ(exporter->gridscanOptions().mode, 1);
    // The first position of C5 only.
    EXPECT_EQ(exporter->namingOptions().locations.size(), 3u);
    EXPECT_FALSE(exporter->namingOptions().gridscansVary);

    host.wizard.restart();
    click(buttonWithText(*host.page, "All"));
    ASSERT_TRUE(host.next());
    EXPECT_EQ(exporter->gridscanOptions().mode, 0);
    EXPECT_EQ(exporter->namingOptions().locations.size(), 11u);
    EXPECT_TRUE(exporter->namingOptions().gridscansVary);
}

} // namespace
} // namespace zv::export_core::gui::test
