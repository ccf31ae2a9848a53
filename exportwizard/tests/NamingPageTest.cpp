// The naming page over real exporters: the patterns the organise choices give, the keyword and
// folder checks, the preview, the stored choices, the folder dialog and the pictures.

#include "NamingPage.h"
#include "PageHost.h"
#include "WizardTestSupport.h"

#include <foundation/PathUtils.h>
#include <testsupport/ModalDriver.h>
#include <testsupport/Screenshot.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStringListModel>
#include <QTest>

#include <boost/filesystem/operations.hpp>

#include <string>
#include <vector>

namespace zv::export_core::gui::test {
namespace {

using Choice = FormatOptions::Choice;

const QString MISSING_FOLDER = R"(<span style="color: red;">Please choose an existing folder to export to</span>)";

template <typename W>
W* named(const QWidget& page, const char* name)
{
    auto* found = page.findChild<W*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

QLineEdit* edit(const QWidget& page, const char* name)
{
    return named<QLineEdit>(page, name);
}

QRadioButton* radio(const QWidget& page, const char* name)
{
    return named<QRadioButton>(page, name);
}

QString fileCount(const QWidget& page)
{
    return named<QLabel>(page, "lblFileCount")->text();
}

QStringList preview(const QWidget& page)
{
    auto* view = named<QListView>(page, "listFilePreview");
    return qobject_cast<QStringListModel*>(view->model())->stringList();
}

QStringList candidates(const Exporter& exporter)
{
    QStringList paths;
    for (const boost::filesystem::path& path : exporter.listOutputCandidates())
        paths.append(qstringFromPath(path));
    return paths;
}

/// Replaces the pattern as the user does: everything selected, the new text typed.
void typePattern(const QWidget& page, const QString& text)
{
    QLineEdit* pattern = edit(page, "txtPattern");
    pattern->setFocus();
    pattern->selectAll();
    QTest::keyClick(pattern, Qt::Key_Delete);
    QTest::keyClicks(pattern, text);
}

/// How the earlier pages leave the exporter.
struct Selection
{
    int frameMode = 1;
    int sliceMode = 0;
    Choice choice = Choice::PNG;
    bool stack3D = false;
};

class NamingPageTest : public WizardTest
{
protected:
    /// Confirms every step up to the format as the pages before the naming page do.
    void confirm(Exporter& exporter, const Selection& selection)
    {
        exporter.confirmLocation();
        exporter.frameOptions().mode = selection.frameMode;
        exporter.confirmFrame();
        exporter.contentOptions().contentType = ContentType::RI;
        exporter.contentOptions().fluoChannel = FluoChannel::INVALID;
        exporter.confirmContent();
        exporter.slicingOptions().mode = selection.sliceMode;
        exporter.confirmSlicing();
        exporter.formatOptions().choice = selection.choice;
        exporter.formatOptions().stack3D = selection.stack3D;
        exporter.confirmFormat();
        exporter.namingOptions().root = native(m_out.path());
    }

    /// The 10 RI frames, every frame, the current slice, PNG.
    std::unique_ptr<Exporter> tenFramesPng()
    {
        open(riVol());
        auto exporter = locationExporter();
        confirm(*exporter, Selection{});
        exporter->namingOptions().frameNaming = 3;
        return exporter;
    }
};

struct PatternCase
{
    const char* name;
    boost::filesystem::path (*acquisition)();
    std::vector<Location> preselection;
    Selection selection;
    QString prefix;
    int locationNaming;
    int frameNaming;
    int slicingNaming;
    QString pattern;
    /// Enabled: the location, grid-scan, frame and slice buttons.
    std::array<bool, 4> enabled;
};

TEST_F(NamingPageTest, OrganiseChoicesGiveThePattern)
{
    const std::vector<PatternCase> cases{
        {"two locations in folders, frame numbers in names, PNG",
         &threeXvol,
         {b3First(), b3Second()},
         {1, 0, Choice::PNG, false},
         "run",
         0,
         3,
         0,
         "{Location}/{Prefix}_{Content}_{FrameNumber}.png",
         {true, false, true, false}},
        {"two locations in names, frame times in folders",
         &threeXvol,
         {b3First(), b3Second()},
         {1, 0, Choice::Tiff8, false},
         "run",
         1,
         0,
         0,
         "{FrameTime}/{Prefix}_{Content}_{Location}.tiff",
         {true, false, true, false}},
        {"one frame and slice with a prefix, TIFF",
         &singleRiVol,
         {},
         {1, 0, Choice::Tiff8, false},
         "p",
         0,
         0,
         0,
         "{Prefix}_{Content}.tiff",
         {false, false, false, false}},
        {"one frame and slice without a prefix, TIFF",
         &singleRiVol,
         {},
         {1, 0, Choice::Tiff16, false},
         "",
         0,
         0,
         0,
         "{Content}.tiff",
         {false, false, false, false}},
        {"a movie",
         &riVol,
         {},
         {1, 0, Choice::AVI, false},
         "ri",
         0,
         3,
         0,
         "{Prefix}_{Content}.avi",
         {false, false, false, false}},
        {"stacks of every slice",
         &riVol,
         {},
         {1, 1, Choice::Tiff16, true},
         "ri",
         0,
         0,
         0,
         "{FrameTime}/{Prefix}_{Content}.tiff",
         {false, false, true, false}},
        {"every slice in names, frame numbers in folders, raw",
         &riVol,
         {},
         {1, 1, Choice::Raw, false},
         "ri",
         0,
         1,
         1,
         "{FrameNumber}/{Prefix}_{Content}_{Slice}.raw",
         {false, false, true, true}},
        {"every slice in folders, frame times in names, PNG",
         &riVol,
         {},
         {1, 1, Choice::PNG, true},
         "",
         0,
         2,
         0,
         "{Slice}/{Content}_{FrameTime}.png",
         {false, false, true, true}},
    };
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.acquisition());
        if (HasFatalFailure())
            return;
        const auto exporter = locationExporter(c.preselection);
        confirm(*exporter, c.selection);
        NamingOptions& naming = exporter->namingOptions();
        naming.prefix = c.prefix;
        naming.locationNaming = c.locationNaming;
        naming.frameNaming = c.frameNaming;
        naming.slicingNaming = c.slicingNaming;
        PageHost<NamingPage> host(*exporter);
        const QWidget& page = *host.page;
        EXPECT_EQ(edit(page, "txtPattern")->text(), c.pattern);
        EXPECT_EQ(edit(page, "txtPrefix")->text(), c.prefix);
        EXPECT_EQ(radio(page, "btnLocationFolder")->isEnabled(), c.enabled[0]);
        EXPECT_EQ(radio(page, "btnLocationFile")->isEnabled(), c.enabled[0]);
        EXPECT_EQ(radio(page, "btnGridscanFolder")->isEnabled(), c.enabled[1]);
        for (const char* name : {"btnFrameTimeFolder", "btnFrameTimeFile", "btnFrameNrFolder", "btnFrameNrFile"})
            EXPECT_EQ(radio(page, name)->isEnabled(), c.enabled[2]) << name;
        EXPECT_EQ(radio(page, "btnSliceFolder")->isEnabled(), c.enabled[3]);
        EXPECT_EQ(radio(page, "btnSliceFile")->isEnabled(), c.enabled[3]);
        // No keyword is missing: the preview lists what the export writes.
        EXPECT_EQ(fileCount(page), QString("%1 (max)").arg(exporter->listOutputCandidates().size()));
        EXPECT_EQ(preview(page), candidates(*exporter));
        EXPECT_EQ(naming.pattern, c.pattern);
        EXPECT_TRUE(host.next());
        QSettings().remove(QStringLiteral("Export"));
    }
}

TEST_F(NamingPageTest, PageTextsAndCommitButton)
{
    const auto exporter = tenFramesPng();
    if (HasFatalFailure())
        return;
    PageHost<NamingPage> host(*exporter);
    EXPECT_EQ(host.page->title(), "Select the naming convention to use.");
    EXPECT_TRUE(host.page->isCommitPage());
    EXPECT_EQ(host.page->buttonText(QWizard::CommitButton), "Export");
    EXPECT_EQ(host.wizard.button(QWizard::CommitButton)->text(), "Export");
    EXPECT_EQ(named<QLabel>(*host.page, "lblKeywords")->text(),
              "{Prefix}, {Content}, {Location}, {Gridscan}, {FrameTime}, {FrameNumber}, {Slice}");
    EXPECT_TRUE(edit(*host.page, "txtRoot")->isReadOnly());
}

TEST_F(NamingPageTest, MissingFrameKeywordIsListedInRedAndRefused)
{
    const auto exporter = tenFramesPng();
    if (HasFatalFailure())
        return;
    PageHost<NamingPage> host(*exporter);
    const QWidget& page = *host.page;
    ASSERT_EQ(edit(page, "txtPattern")->text(), "{Prefix}_{Content}_{FrameNumber}.png");
    ASSERT_EQ(fileCount(page), "10 (max)");
    const QStringList before = preview(page);
    EXPECT_EQ(before, candidates(*exporter));
    EXPECT_EQ(before.size(), 10);

    typePattern(page, "{Prefix}_{Content}_.png");
    EXPECT_EQ(fileCount(page), R"(<span style="color: red;">Missing keywords: {FrameTime}, {FrameNumber}.</span>)");
    EXPECT_EQ(preview(page), before) << "the preview keeps its previous list";
    EXPECT_FALSE(host.next());

    const std::vector<std::pair<QString, bool>> cases{
        {"{Prefix}_{Content}_{FrameTime}.png", true},  {"{Content}-{FrameNumber}.png", true},
        {"{Prefix}_{Content}_{frametime}.png", false}, {"{Prefix}_{Content}_{FRAMENUMBER}.png", false},
        {"{Prefix}_{Content}_FrameNumber.png", false},
    };
    for (const auto& [pattern, valid] : cases) {
        SCOPED_TRACE(pattern.toStdString());
        typePattern(page, pattern);
        EXPECT_EQ(exporter->namingOptions().pattern, pattern);
        if (valid) {
            EXPECT_EQ(fileCount(page), "10 (max)");
            EXPECT_EQ(preview(page), candidates(*exporter));
        } else {
            EXPECT_TRUE(fileCount(page).startsWith(R"(<span style="color: red;">Missing keywords: )"));
        }
    }
    typePattern(page, "{Prefix}_{Content}_{FrameTime}.png");
    ASSERT_TRUE(host.next());
    EXPECT_EQ(exporter->namingOptions().pattern, "{Prefix}_{Content}_{FrameTime}.png");
    // A pattern changed by hand gives way to the generated one at the next entry.
    host.wizard.restart();
    EXPECT_EQ(edit(page, "txtPattern")->text(), "{Prefix}_{Content}_{FrameNumber}.png");
}

TEST_F(NamingPageTest, MissingKeywordsOfLocationsAndSlicesAreListedInOrder)
{
    open(threeXvol());
    if (HasFatalFailure())
        return;
    const auto exporter = locationExporter({b3First(), b3Second()});
    confirm(*exporter, Selection{1, 1, Choice::PNG, false});
    PageHost<NamingPage> host(*exporter);
    typePattern(*host.page, "{Content}.png");
    EXPECT_EQ(fileCount(*host.page),
              R"(<span style="color: red;">Missing keywords: {Location}, {FrameTime}, {FrameNumber}, {Slice}.</span>)");
    EXPECT_FALSE(host.next());
}

TEST_F(NamingPageTest, WithoutAFolderTheMessageAsksForOne)
{
    const auto exporter = tenFramesPng();
    if (HasFatalFailure())
        return;
    exporter->namingOptions().root.clear();
    PageHost<NamingPage> host(*exporter);
    EXPECT_TRUE(edit(*host.page, "txtRoot")->text().isEmpty());
    EXPECT_EQ(fileCount(*host.page), MISSING_FOLDER);
    EXPECT_TRUE(preview(*host.page).isEmpty());
    EXPECT_FALSE(host.next());
    // Not even a pattern that lacks keywords is looked at before the folder.
    typePattern(*host.page, "{Content}.png");
    EXPECT_EQ(fileCount(*host.page), MISSING_FOLDER);
}

TEST_F(NamingPageTest, RememberedFolderIsShownOnlyWhileItExists)
{
    open(riVol());
    if (HasFatalFailure())
        return;
    const QString gone = QString::fromStdString((m_out.path() / "gone").string());
    const QString kept = QString::fromStdString(m_out.path().string());
    for (const auto& [folder, exists] : std::vector<std::pair<QString, bool>>{{gone, false}, {kept, true}}) {
        SCOPED_TRACE(folder.toStdString());
        QSettings().setValue("Export/PreviousSettings/NamingRoot", folder);
        const auto exporter = locationExporter();
        confirm(*exporter, Selection{});
        // As the exporter restored it.
        exporter->namingOptions().root = pathFromQString(folder);
        PageHost<NamingPage> host(*exporter);
        EXPECT_EQ(edit(*host.page, "txtRoot")->text(), exists ? folder : QString());
        EXPECT_EQ(edit(*host.page, "txtPrefix")->text(), "ri") << "the proposed prefix";
        EXPECT_EQ(fileCount(*host.page) == MISSING_FOLDER, !exists);
        EXPECT_EQ(host.next(), exists);
    }
}

TEST_F(NamingPageTest, EachFrameChoiceIsStoredAndRestored)
{
    const std::vector<std::pair<const char*, int>> cases{
        {"btnFrameTimeFolder", 0}, {"btnFrameNrFolder", 1}, {"btnFrameTimeFile", 2}, {"btnFrameNrFile", 3}};
    {
        const auto exporter = tenFramesPng();
        if (HasFatalFailure())
            return;
        PageHost<NamingPage> host(*exporter);
        for (const auto& [button, value] : cases) {
            SCOPED_TRACE(button);
            click(radio(*host.page, button));
            ASSERT_TRUE(host.next());
            EXPECT_EQ(exporter->namingOptions().frameNaming, value);
            host.wizard.restart();
            EXPECT_TRUE(radio(*host.page, button)->isChecked());
        }
    }
    // Kept for the next export, which shows it again.
    for (const auto& [button, value] : cases) {
        SCOPED_TRACE(button);
        QSettings().setValue("Export/PreviousSettings/NamingFrame", value);
        const auto exporter = locationExporter();
        confirm(*exporter, Selection{});
        PageHost<NamingPage> host(*exporter);
        EXPECT_TRUE(radio(*host.page, button)->isChecked());
        EXPECT_EQ(edit(*host.page, "txtPattern")->text().contains(value % 2 == 0 ? "{FrameTime}" : "{FrameNumber}"),
                  true);
    }
}

TEST_F(NamingPageTest, LeavingStoresEveryOrganiseChoice)
{
    open(threeXvol());
    if (HasFatalFailure())
        return;
    const auto exporter = locationExporter();
    exporter->gridscanOptions().mode = 0;
    confirm(*exporter, Selection{1, 1, Choice::PNG, false});
    ASSERT_TRUE(exporter->namingOptions().gridscansVary);
    PageHost<NamingPage> host(*exporter);
    const QWidget& page = *host.page;
    for (const char* button : {"btnLocationFile", "btnGridscanFile", "btnFrameNrFolder", "btnSliceFile"})
        click(radio(page, button));
    EXPECT_EQ(edit(page, "txtPattern")->text(), "{FrameNumber}/{Prefix}_{Content}_{Location}_{Gridscan}_{Slice}.png");
    QTest::keyClicks(edit(page, "txtPrefix"), "-x");
    EXPECT_EQ(edit(page, "txtPrefix")->text(), "three-x");
    ASSERT_TRUE(host.next());
    const NamingOptions& naming = exporter->namingOptions();
    EXPECT_EQ(naming.locationNaming, 1);
    EXPECT_EQ(naming.gridscanNaming, 1);
    EXPECT_EQ(naming.frameNaming, 1);
    EXPECT_EQ(naming.slicingNaming, 1);
    EXPECT_EQ(naming.prefix, "three-x");
    EXPECT_EQ(naming.root, native(m_out.path()));
}

TEST_F(NamingPageTest, FolderComesFromTheFolderDialog)
{
    const auto exporter = tenFramesPng();
    if (HasFatalFailure())
        return;
    exporter->namingOptions().root.clear();
    const std::filesystem::path chosen = m_out.path() / "chosen";
    std::filesystem::create_directories(chosen);
    PageHost<NamingPage> host(*exporter);
    ASSERT_EQ(fileCount(*host.page), MISSING_FOLDER);
    zv::test::ModalDriver driver;
    zv::test::ModalAnswer answer;
    answer.path = QString::fromStdString(chosen.string());
    driver.answerNext(answer);
    QTest::mouseClick(named<QPushButton>(*host.page, "btnRoot"), Qt::LeftButton);
    EXPECT_TRUE(driver.waitUntilDone());
    ASSERT_EQ(driver.records().size(), 1u);
    EXPECT_EQ(driver.records()[0].className, "QFileDialog");
    EXPECT_EQ(driver.records()[0].windowTitle, "Pick folder to save to");
    EXPECT_EQ(edit(*host.page, "txtRoot")->text(), QString::fromStdString(chosen.string()));
    EXPECT_EQ(fileCount(*host.page), "10 (max)");
    EXPECT_TRUE(preview(*host.page).front().startsWith(QString::fromStdString(chosen.string()) + "/"));

    // A cancelled dialog changes nothing.
    zv::test::ModalAnswer cancel;
    cancel.button = "Cancel";
    driver.answerNext(cancel);
    QTest::mouseClick(named<QPushButton>(*host.page, "btnRoot"), Qt::LeftButton);
    EXPECT_TRUE(driver.waitUntilDone());
    EXPECT_EQ(edit(*host.page, "txtRoot")->text(), QString::fromStdString(chosen.string()));
    ASSERT_TRUE(host.next());
    EXPECT_EQ(exporter->namingOptions().root, native(chosen));
}

TEST_F(NamingPageTest, MatchesItsPictures)
{
    const auto exporter = tenFramesPng();
    if (HasFatalFailure())
        return;
    {
        exporter->namingOptions().root.clear();
        PageHost<NamingPage> host(*exporter);
        ASSERT_TRUE(host.exposed);
        EXPECT_TRUE(zv::test::matchesScreenshot(host.page->grab().toImage(),
                                                std::filesystem::path(ZV_SCREENS_DIR) / "naming-page-no-folder.png"));
    }
    // A folder named relative to the working folder, so that the preview reads the same on
    // every machine.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(m_out.path().string())));
    std::filesystem::create_directories(m_out.path() / "exports");
    exporter->namingOptions().root = "exports";
    {
        PageHost<NamingPage> host(*exporter);
        ASSERT_TRUE(host.exposed);
        EXPECT_EQ(preview(*host.page).front().toStdString(), "exports/ri_RI_frame0001.png");
        // The picture does not depend on where the keyboard focus is.
        edit(*host.page, "txtRoot")->deselect();
        edit(*host.page, "txtRoot")->clearFocus();
        EXPECT_TRUE(zv::test::matchesScreenshot(host.page->grab().toImage(),
                                                std::filesystem::path(ZV_SCREENS_DIR) / "naming-page-preview.png"));
    }
    QDir::setCurrent(previous);
}

} // namespace
} // namespace zv::export_core::gui::test
