// The wizard over real exporters: its start page and page order for each combination of the
// exporter's questions, the title bar, the warning page, Escape on an option page.

#include "WizardTestSupport.h"

#include <exportwizard/ExportWizard.h>

#include <testsupport/Screenshot.h>

#include <QAbstractButton>
#include <QListView>
#include <QStringListModel>
#include <QTest>
#include <QWizardPage>

#include <string>
#include <vector>

namespace zv::export_core::gui::test {
namespace {

/// What an exporter asks: location, grid scan, frames, content, slices.
struct Questions
{
    bool location = false;
    bool gridscan = false;
    bool frames = false;
    bool content = false;
    bool slicing = false;

    bool operator==(const Questions&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Questions& q)
{
    return out << "location " << q.location << ", gridscan " << q.gridscan << ", frames " << q.frames << ", content "
               << q.content << ", slicing " << q.slicing;
}

Questions questionsOf(const Exporter& exporter)
{
    return {exporter.hasLocationOptions(), exporter.hasGridscanOptions(), exporter.hasFrameOptions(),
            exporter.hasContentOptions(), exporter.hasSlicingOptions()};
}

/// The ids the wizard shows from its start, pressing Next on each option page, up to the naming
/// page (whose Next would start the export).
std::vector<int> pagesUpToNaming(ExportWizard& wizard)
{
    std::vector<int> ids{wizard.currentId()};
    while (wizard.currentId() != ExportWizard::NAMING_PAGE && ids.size() < 12) {
        wizard.next();
        if (wizard.currentId() == ids.back())
            break;
        ids.push_back(wizard.currentId());
    }
    return ids;
}

struct StartCase
{
    const char* name;
    boost::filesystem::path (*acquisition)();
    std::vector<Location> preselection;
    Questions questions;
    std::vector<int> pages;
};

class ExportWizardTest : public WizardTest
{
protected:
    std::unique_ptr<ExportWizard> wizardFor(const std::vector<Location>& preselection = {})
    {
        auto wizard = std::make_unique<ExportWizard>(m_coordinator, *m_manager, listOf(preselection));
        wizard->show();
        EXPECT_TRUE(zv::test::waitUntilExposed(*wizard));
        return wizard;
    }

    /// An exporter as the wizard of the same arguments makes it, for its questions.
    Questions questionsFor(const std::vector<Location>& preselection)
    {
        return questionsOf(*locationExporter(preselection));
    }
};

TEST_F(ExportWizardTest, StartsOnTheFirstPageWithAChoiceAndSkipsThoseWithout)
{
    // The questions as the new exporter answers them; later ones are answered once the earlier
    // pages are confirmed (a file of several frames offers its contents only then).
    const std::vector<StartCase> cases{
        {"no frame: nothing offered", &emptyVol, {}, {false, false, false, false, false}, {6, 7}},
        {"a single RI frame", &singleRiVol, {}, {false, false, false, true, true}, {4, 5, 6, 7}},
        {"a single DAPI image: no slices", &singleDapiVol, {}, {false, false, false, true, false}, {4, 6, 7}},
        {"a single RI frame with DAPI", &singleMixedVol, {}, {false, false, false, true, true}, {4, 5, 6, 7}},
        {"RI frames", &riVol, {}, {false, false, true, false, false}, {3, 4, 5, 6, 7}},
        {"RI frames with channels", &channelsVol, {}, {false, false, true, false, false}, {3, 4, 5, 6, 7}},
        {"locations with a preselection",
         &threeXvol,
         {b3First(), c5()},
         {true, true, true, false, false},
         {1, 2, 3, 4, 5, 6, 7}},
        {"a grid scan among every location", &threeXvol, {}, {false, true, true, false, false}, {2, 3, 4, 5, 6, 7}},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.acquisition());
        if (HasFatalFailure())
            return;
        EXPECT_EQ(questionsFor(c.preselection), c.questions);
        const auto wizard = wizardFor(c.preselection);
        EXPECT_EQ(wizard->startId(), c.pages.front());
        EXPECT_EQ(pagesUpToNaming(*wizard), c.pages);
        EXPECT_EQ(wizard->nextId(), ExportWizard::EXPORTING_PAGE);
        QSettings().remove(QStringLiteral("Export"));
    }
}

TEST_F(ExportWizardTest, WarningsComeFirstAndProceedLeadsToTheStartPage)
{
    open(twoLostXvol());
    if (HasFatalFailure())
        return;
    const auto wizard = wizardFor();
    EXPECT_EQ(wizard->currentId(), ExportWizard::WARNING_PAGE);
    EXPECT_EQ(wizard->nextId(), ExportWizard::FRAME_PAGE) << "the 4 frames of C5";
    QWizardPage* page = wizard->currentPage();
    EXPECT_EQ(page->title(), "Problems encountered. Export may be incomplete");
    QAbstractButton* next = wizard->button(QWizard::NextButton);
    EXPECT_EQ(next->text(), "Proceed anyway");
    EXPECT_TRUE(next->isEnabled());
    auto* list = page->findChild<QListView*>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->maximumHeight(), 250);
    const QStringList lines = qobject_cast<QStringListModel*>(list->model())->stringList();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "Reported Errors:");
    EXPECT_TRUE(lines[1].startsWith("Failed to load file ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains("wellB3_loc01")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains("wellB3_loc02")) << lines[2].toStdString();
    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_EQ(wizard->currentId(), ExportWizard::FRAME_PAGE);
    EXPECT_EQ(wizard->button(QWizard::NextButton)->text(), "&Next >");
}

TEST_F(ExportWizardTest, ExporterThatCannotExportKeepsNextDisabled)
{
    open(allLostXvol());
    if (HasFatalFailure())
        return;
    const auto wizard = wizardFor();
    EXPECT_EQ(wizard->currentId(), ExportWizard::WARNING_PAGE);
    EXPECT_EQ(wizard->currentPage()->title(), "Cannot export");
    EXPECT_FALSE(wizard->button(QWizard::NextButton)->isEnabled());
    EXPECT_FALSE(wizard->currentPage()->isComplete());
    QTest::mouseClick(wizard->button(QWizard::NextButton), Qt::LeftButton);
    EXPECT_EQ(wizard->currentId(), ExportWizard::WARNING_PAGE);
    EXPECT_TRUE(wizard->button(QWizard::CancelButton)->isEnabled());
}

TEST_F(ExportWizardTest, TitleBarHasNeitherCloseNorHelpButton)
{
    open(riVol());
    if (HasFatalFailure())
        return;
    const auto wizard = wizardFor();
    EXPECT_EQ(wizard->windowTitle(), "Export Configuration");
    EXPECT_FALSE(wizard->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(wizard->windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
    EXPECT_TRUE(wizard->testOption(QWizard::NoCancelButtonOnLastPage));
    EXPECT_EQ(wizard->buttonText(QWizard::CustomButton1), "Cancel");
    // The pages under their fixed ids.
    for (int id = 0; id <= 8; ++id)
        EXPECT_NE(wizard->page(id), nullptr) << id;
    EXPECT_EQ(wizard->pageIds().size(), 9);
}

TEST_F(ExportWizardTest, CustomCancelShowsOnTheExportingPageOnly)
{
    open(channelsVol());
    if (HasFatalFailure())
        return;
    const auto wizard = wizardFor();
    QAbstractButton* custom = wizard->button(QWizard::CustomButton1);
    const std::vector<int> pages = pagesUpToNaming(*wizard);
    ASSERT_EQ(pages.back(), ExportWizard::NAMING_PAGE);
    // Seen on every option page on the way: the wizard's own Cancel, not the custom one.
    for (int i = 0; i < 2; ++i) {
        wizard->back();
        EXPECT_FALSE(custom->isVisible()) << wizard->currentId();
        EXPECT_TRUE(wizard->button(QWizard::CancelButton)->isVisible());
    }
}

TEST_F(ExportWizardTest, RenderingFormStartsFromTheFrameOnScreenAndOffersRenderings)
{
    open(riVol());
    if (HasFatalFailure())
        return;
    ExportWizard wizard(m_coordinator, *m_manager, 4, {2, 6}, Rendering::RenderingParams{});
    wizard.show();
    ASSERT_TRUE(zv::test::waitUntilExposed(wizard));
    ASSERT_EQ(wizard.currentId(), ExportWizard::FRAME_PAGE);
    EXPECT_NE(buttonWithText(*wizard.currentPage(), "Current Frame (5)"), nullptr);
    click(wizard.currentPage()->findChild<QAbstractButton*>("btnCurrent"));
    wizard.next();
    ASSERT_EQ(wizard.currentId(), ExportWizard::CONTENT_PAGE);
    EXPECT_FALSE(buttonWithText(*wizard.currentPage(), "RI 3D Rendering")->isHidden());
    EXPECT_FALSE(buttonWithText(*wizard.currentPage(), "RI")->isHidden());
}

TEST_F(ExportWizardTest, EscapeOnAnOptionPageClosesTheDialog)
{
    open(riVol());
    if (HasFatalFailure())
        return;
    const auto wizard = wizardFor();
    ASSERT_EQ(wizard->currentId(), ExportWizard::FRAME_PAGE);
    QTest::keyClick(wizard.get(), Qt::Key_Escape);
    EXPECT_FALSE(wizard->isVisible());
    EXPECT_EQ(wizard->result(), QDialog::Rejected);
}

} // namespace
} // namespace zv::export_core::gui::test
