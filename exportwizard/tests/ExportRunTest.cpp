// Whole exports driven through the wizard as a user drives it, through the real exporter into
// real files: PNG images per slice, an AVI movie and a movie of the 3D rendering from a .vol, an
// .xvol with a lost location file, movies whose encoder is missing or fails, the custom Cancel and
// Escape during an export, and the final page's picture with what was written where.

#include "WizardTestSupport.h"

#include <exportwizard/ExportWizard.h>

#include <testsupport/ModalDriver.h>
#include <testsupport/Screenshot.h>
#include <testsupport/TextFit.h>
#include <testsupport/WaitUntil.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStringListModel>
#include <QTest>
#include <QWizardPage>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zv::export_core::gui::test {
namespace {

const QString EXPORTING = QStringLiteral("Exporting. Please wait.");

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

/// The regular files below folder, as paths.
QStringList filesBelow(const std::filesystem::path& folder)
{
    QStringList files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.append(QString::fromStdString(entry.path().string()));
    return files;
}

/// Runs a program to its end; its standard output, or the failure.
::testing::AssertionResult run(const QString& program, const QStringList& arguments, QString& output)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(WAIT_MS))
        return ::testing::AssertionFailure() << program.toStdString() << " did not end";
    output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return ::testing::AssertionFailure()
               << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
    return ::testing::AssertionSuccess();
}

class ExportRunTest : public WizardTest
{
protected:
    std::unique_ptr<ExportWizard> wizardFor(const std::vector<Location>& preselection = {})
    {
        auto wizard = std::make_unique<ExportWizard>(m_coordinator, *m_manager, listOf(preselection));
        wizard->resize(640, 560);
        wizard->show();
        EXPECT_TRUE(zv::test::waitUntilExposed(*wizard));
        return wizard;
    }

    static QWidget& page(ExportWizard& wizard) { return *wizard.currentPage(); }

    static void clickText(ExportWizard& wizard, const QString& text) { click(buttonWithText(page(wizard), text)); }

    static void clickNamed(ExportWizard& wizard, const char* name)
    {
        click(page(wizard).findChild<QAbstractButton*>(name));
    }

    /// Next as the user presses it; the page the wizard is on afterwards.
    static int next(ExportWizard& wizard)
    {
        QTest::mouseClick(wizard.button(QWizard::NextButton), Qt::LeftButton);
        return wizard.currentId();
    }

    /// Every text of the page on view and of the wizard's buttons fits its width.
    static void expectTextsFit(ExportWizard& wizard)
    {
        QCoreApplication::processEvents();
        const QStringList clipped = zv::test::clippedTexts(wizard);
        EXPECT_TRUE(clipped.isEmpty()) << "page " << wizard.currentId() << ":\n" << clipped.join("\n").toStdString();
    }

    /// The slices from..to on the slicing page.
    static void chooseSlices(ExportWizard& wizard, int from, int to)
    {
        clickNamed(wizard, "btnRange");
        page(wizard).findChild<QSpinBox*>("spinFrom")->setValue(from);
        page(wizard).findChild<QSpinBox*>("spinTo")->setValue(to);
    }

    /// The folder through the folder dialog, entered and accepted as a user does.
    void chooseFolder(ExportWizard& wizard, const std::filesystem::path& folder)
    {
        zv::test::ModalDriver driver;
        zv::test::ModalAnswer answer;
        answer.path = QString::fromStdString(folder.string());
        driver.answerNext(answer);
        QTest::mouseClick(page(wizard).findChild<QPushButton*>("btnRoot"), Qt::LeftButton);
        EXPECT_TRUE(driver.waitUntilDone());
    }

    static QStringList previewOf(ExportWizard& wizard)
    {
        auto* view = page(wizard).findChild<QListView*>("listFilePreview");
        return qobject_cast<QStringListModel*>(view->model())->stringList();
    }

    /// Export pressed on the naming page: the wizard is on the exporting page.
    static void pressExport(ExportWizard& wizard)
    {
        QAbstractButton* commit = wizard.button(QWizard::CommitButton);
        ASSERT_EQ(commit->text(), "Export");
        QTest::mouseClick(commit, Qt::LeftButton);
        ASSERT_EQ(wizard.currentId(), ExportWizard::EXPORTING_PAGE);
    }

    static bool waitForEnd(ExportWizard& wizard)
    {
        QWizardPage* exporting = wizard.page(ExportWizard::EXPORTING_PAGE);
        return zv::test::waitUntil([exporting] { return exporting->title() != EXPORTING; },
                                   std::chrono::milliseconds(WAIT_MS));
    }

    static QStringList errorsOf(ExportWizard& wizard)
    {
        auto* view = wizard.page(ExportWizard::EXPORTING_PAGE)->findChild<QListView*>();
        return qobject_cast<QStringListModel*>(view->model())->stringList();
    }

    /// What the final page says of the files written, when it shows it.
    static QString outcomeOf(ExportWizard& wizard)
    {
        QStringList shown;
        for (QLabel* label : wizard.page(ExportWizard::EXPORTING_PAGE)->findChildren<QLabel*>())
            if (!label->isHidden())
                shown.append(label->text());
        return shown.join('\n');
    }

    static bool errorListShown(ExportWizard& wizard)
    {
        return !wizard.page(ExportWizard::EXPORTING_PAGE)->findChild<QListView*>()->isHidden();
    }

    /// From the frame page of a .vol or an .xvol to the naming page: every frame, the RI, the
    /// current slice and the format of label.
    static void toNamingPage(ExportWizard& wizard, const QString& format)
    {
        ASSERT_EQ(wizard.currentId(), ExportWizard::FRAME_PAGE);
        ASSERT_EQ(next(wizard), ExportWizard::CONTENT_PAGE);
        ASSERT_TRUE(buttonWithText(page(wizard), "RI")->isChecked());
        ASSERT_EQ(next(wizard), ExportWizard::SLICING_PAGE);
        ASSERT_EQ(next(wizard), ExportWizard::FORMAT_PAGE);
        clickText(wizard, format);
        ASSERT_EQ(next(wizard), ExportWizard::NAMING_PAGE);
    }
};

TEST_F(ExportRunTest, PngPerSliceFromAVolWritesThePreviewedFiles)
{
    open(channelsVol());
    if (HasFatalFailure())
        return;
    const auto wizard = wizardFor();
    QAbstractButton* custom = wizard->button(QWizard::CustomButton1);
    ASSERT_EQ(wizard->currentId(), ExportWizard::FRAME_PAGE);
    EXPECT_FALSE(custom->isVisible());
    expectTextsFit(*wizard);
    ASSERT_EQ(next(*wizard), ExportWizard::CONTENT_PAGE);
    expectTextsFit(*wizard);
    // Each content's description, the longest among them, shown whole under the choices, at the
    // size the wizard opens at.
    const QSize size = wizard->size();
    wizard->resize(wizard->sizeHint());
    QAbstractButton* chosen = nullptr;
    for (QRadioButton* content : page(*wizard).findChildren<QRadioButton*>()) {
        if (content->isChecked())
            chosen = content;
        if (!content->isEnabled())
            continue;
        SCOPED_TRACE(content->text().toStdString());
        click(content);
        expectTextsFit(*wizard);
    }
    ASSERT_NE(chosen, nullptr);
    click(chosen);
    wizard->resize(size);
    ASSERT_EQ(next(*wizard), ExportWizard::SLICING_PAGE);
    chooseSlices(*wizard, -1, 1);
    expectTextsFit(*wizard);
    ASSERT_EQ(next(*wizard), ExportWizard::FORMAT_PAGE);
    clickText(*wizard, "PNG");
    EXPECT_FALSE(custom->isVisible());
    expectTextsFit(*wizard);
    ASSERT_EQ(next(*wizard), ExportWizard::NAMING_PAGE);
    EXPECT_EQ(wizard->nextId(), ExportWizard::EXPORTING_PAGE);
    chooseFolder(*wizard, m_out.path());
    clickNamed(*wizard, "btnFrameNrFile");
    clickNamed(*wizard, "btnSliceFile");
    EXPECT_EQ(page(*wizard).findChild<QLineEdit*>("txtPattern")->text(),
              "{Prefix}_{Content}_{FrameNumber}_{Slice}.png");
    const QStringList preview = previewOf(*wizard);
    ASSERT_EQ(preview.size(), 4 * 3) << "4 frames of 3 slices";
    EXPECT_FALSE(custom->isVisible());
    expectTextsFit(*wizard);

    pressExport(*wizard);
    EXPECT_TRUE(custom->isVisible());
    EXPECT_TRUE(custom->isEnabled());
    EXPECT_FALSE(wizard->button(QWizard::CancelButton)->isVisible()) << "no Cancel on the last page";
    EXPECT_FALSE(wizard->button(QWizard::BackButton)->isEnabled()) << "no way back after the commit page";
    EXPECT_EQ(wizard->nextId(), -1);
    QAbstractButton* close = wizard->button(QWizard::FinishButton);
    EXPECT_EQ(close->text(), "Close");
    ASSERT_TRUE(waitForEnd(*wizard));

    QWizardPage* exporting = wizard->currentPage();
    EXPECT_EQ(exporting->title(), "Export finished");
    EXPECT_EQ(sorted(filesBelow(m_out.path())), sorted(preview));
    EXPECT_TRUE(exporting->findChild<QProgressBar*>()->isHidden());
    EXPECT_EQ(exporting->findChild<QProgressBar*>()->value(), 100);
    EXPECT_EQ(outcomeOf(*wizard), "12 files written to " + QString::fromStdString(m_out.path().string()));
    EXPECT_FALSE(errorListShown(*wizard));
    EXPECT_TRUE(close->isEnabled());
    EXPECT_TRUE(close->isVisible());
    // Nothing is left to cancel.
    EXPECT_FALSE(custom->isEnabled());
    expectTextsFit(*wizard);

    // Each image is a 16 x 16 PNG, as PIL reads it.
    QString sizes;
    QStringList arguments{"-c", "import sys\nfrom PIL import Image\nprint(sorted({(Image.open(p).format, "
                                "Image.open(p).size) for p in sys.argv[1:]}))"};
    arguments.append(preview);
    ASSERT_TRUE(run(ZV_PYTHON, arguments, sizes));
    EXPECT_EQ(sizes, "[('PNG', (16, 16))]");

    // The final page as the user sees it (the folder's name differs from run to run in a few
    // letters, within the comparison's tolerance).
    const QImage finished = wizard->grab().toImage();
    finished.save(QStringLiteral("exporting-page-finished.png"));
    EXPECT_TRUE(
        zv::test::matchesScreenshot(finished, std::filesystem::path(ZV_SCREENS_DIR) / "exporting-page-finished.png"));
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(wizard->isVisible());
    EXPECT_EQ(wizard->result(), QDialog::Accepted);
}

TEST_F(ExportRunTest, AviFromAVolIsAMovieFfprobeAccepts)
{
    open(channelsVol());
    if (HasFatalFailure())
        return;
    const auto wizard = wizardFor();
    toNamingPage(*wizard, "AVI");
    if (HasFatalFailure())
        return;
    chooseFolder(*wizard, m_out.path());
    EXPECT_EQ(page(*wizard).findChild<QLineEdit*>("txtPattern")->text(), "{Prefix}_{Content}.avi");
    const QStringList preview = previewOf(*wizard);
    ASSERT_EQ(preview.size(), 1);
    pressExport(*wizard);
    ASSERT_TRUE(waitForEnd(*wizard));
    EXPECT_EQ(wizard->currentPage()->title(), "Export finished");
    EXPECT_EQ(filesBelow(m_out.path()), preview);
    QString stream;
    ASSERT_TRUE(run("ffprobe",
                    {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,width,height", "-of",
                     "csv=p=0", preview.front()},
                    stream));
    EXPECT_EQ(stream, "h264,16,16");
    EXPECT_EQ(outcomeOf(*wizard), "1 file written to " + QString::fromStdString(m_out.path().string()));
    EXPECT_TRUE(wizard->button(QWizard::FinishButton)->isEnabled());
}

TEST_F(ExportRunTest, MovieOfTheRiRenderingIsOneMovieOfFramesRenderedOnce)
{
    // The last export took every slice of a volume: a rendering has none to choose, whatever
    // slices were chosen before.
    open(riVol());
    if (HasFatalFailure())
        return;
    QSettings().setValue("Export/PreviousSettings/Slicing", 1);
    ExportWizard wizard(m_coordinator, *m_manager, 4, {2, 6}, Rendering::RenderingParams{});
    wizard.resize(640, 560);
    wizard.show();
    ASSERT_TRUE(zv::test::waitUntilExposed(wizard));
    ASSERT_EQ(wizard.currentId(), ExportWizard::FRAME_PAGE);
    clickNamed(wizard, "btnAll");
    ASSERT_EQ(next(wizard), ExportWizard::CONTENT_PAGE);
    clickText(wizard, "RI 3D Rendering");
    ASSERT_EQ(next(wizard), ExportWizard::FORMAT_PAGE) << "no slice page for a rendering";
    clickText(wizard, "AVI");
    ASSERT_EQ(next(wizard), ExportWizard::NAMING_PAGE);
    chooseFolder(wizard, m_out.path());
    const QStringList preview = previewOf(wizard);
    ASSERT_EQ(preview.size(), 1);
    EXPECT_TRUE(preview.front().endsWith("_RI3DRendering.avi")) << preview.front().toStdString();

    pressExport(wizard);
    ASSERT_TRUE(waitForEnd(wizard));
    EXPECT_EQ(wizard.currentPage()->title(), "Export finished") << errorsOf(wizard).join('\n').toStdString();
    EXPECT_FALSE(errorListShown(wizard));
    EXPECT_EQ(filesBelow(m_out.path()), preview);
    EXPECT_EQ(outcomeOf(wizard), "1 file written to " + QString::fromStdString(m_out.path().string()));
    QString stream;
    ASSERT_TRUE(run("ffprobe",
                    {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                     "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", preview.front()},
                    stream));
    const QStringList fields = stream.split(',');
    ASSERT_EQ(fields.size(), 4) << stream.toStdString();
    EXPECT_EQ(fields.mid(0, 3).join(','), "h264,1024,1024");
    EXPECT_GT(fields[3].toInt(), 0);
}

/// An encoder that cannot be found and one that fails: the final page says why no movie came.
struct EncoderCase
{
    const char* name;
    const char* program;
    const char* reason;
};

TEST_F(ExportRunTest, AMovieWhoseEncoderIsMissingOrFailsSaysWhyOnTheFinalPage)
{
    const EncoderCase cases[] = {
        {"missing", "/nonexistent/ffmpeg", "ffmpeg not found"},
        {"failing", "false", "ffmpeg failed (exit 1)"},
    };
    open(channelsVol());
    if (HasFatalFailure())
        return;
    for (const EncoderCase& encoder : cases) {
        SCOPED_TRACE(encoder.name);
        QSettings().setValue("Export/FfmpegPath", QString::fromLatin1(encoder.program));
        zv::test::TemporaryDir out;
        const auto wizard = wizardFor();
        toNamingPage(*wizard, "AVI");
        if (HasFatalFailure())
            return;
        chooseFolder(*wizard, out.path());
        pressExport(*wizard);
        ASSERT_TRUE(waitForEnd(*wizard));
        EXPECT_EQ(wizard->currentPage()->title(), "Export incomplete");
        EXPECT_TRUE(errorListShown(*wizard));
        const QStringList errors = errorsOf(*wizard);
        ASSERT_EQ(errors.size(), 2) << errors.join('\n').toStdString();
        EXPECT_EQ(errors[0], "Reported Errors:");
        EXPECT_TRUE(errors[1].startsWith(QString::fromLatin1(encoder.reason))) << errors[1].toStdString();
        EXPECT_TRUE(filesBelow(out.path()).isEmpty());
        EXPECT_EQ(outcomeOf(*wizard), "No file was written to " + QString::fromStdString(out.path().string()));
        EXPECT_TRUE(wizard->button(QWizard::FinishButton)->isEnabled());
    }
    QSettings().remove("Export/FfmpegPath");
}

TEST_F(ExportRunTest, XvolWithALostLocationFileReportsTheErrorAndEndsIncomplete)
{
    open(chainXvol());
    if (HasFatalFailure())
        return;
    // A folder remembered from the last export.
    QSettings().setValue("Export/PreviousSettings/NamingRoot", QString::fromStdString(m_out.path().string()));
    const auto wizard = wizardFor();
    toNamingPage(*wizard, "2D Tiff, 16-bits");
    if (HasFatalFailure())
        return;
    EXPECT_EQ(page(*wizard).findChild<QLineEdit*>("txtPattern")->text(),
              "{Location}/{FrameTime}/{Prefix}_{Content}.tiff");
    const QStringList preview = previewOf(*wizard);
    ASSERT_EQ(preview.size(), 3 * 4) << "3 locations of 4 frames";
    pressExport(*wizard);
    ASSERT_TRUE(waitForEnd(*wizard));
    EXPECT_EQ(wizard->currentPage()->title(), "Export incomplete");
    EXPECT_TRUE(errorListShown(*wizard));
    const QStringList errors = errorsOf(*wizard);
    ASSERT_EQ(errors.size(), 2) << errors.join('\n').toStdString();
    EXPECT_EQ(errors[0], "Reported Errors:");
    EXPECT_TRUE(errors[1].startsWith("File ")) << errors[1].toStdString();
    EXPECT_TRUE(errors[1].contains("wellB3_loc02.vol")) << errors[1].toStdString();
    EXPECT_TRUE(errors[1].endsWith(" not found")) << errors[1].toStdString();
    // The other two locations were written, each as previewed.
    const QStringList written = filesBelow(m_out.path());
    EXPECT_EQ(written.size(), 2 * 4);
    for (const QString& file : written)
        EXPECT_TRUE(preview.contains(file)) << file.toStdString();
    EXPECT_TRUE(wizard->button(QWizard::FinishButton)->isEnabled());
}

TEST_F(ExportRunTest, CustomCancelDuringAnExportEndsItIncomplete)
{
    // Every location's file is there: only the Cancel can leave this export incomplete.
    open(chainXvol("complete", {}));
    if (HasFatalFailure())
        return;
    QSettings().setValue("Export/PreviousSettings/NamingRoot", QString::fromStdString(m_out.path().string()));
    const auto wizard = wizardFor();
    toNamingPage(*wizard, "PNG");
    if (HasFatalFailure())
        return;
    const QStringList preview = previewOf(*wizard);
    ASSERT_EQ(preview.size(), 3 * 4) << "3 locations of 4 frames";
    pressExport(*wizard);
    QAbstractButton* custom = wizard->button(QWizard::CustomButton1);
    ASSERT_TRUE(custom->isVisible());
    QAbstractButton* close = wizard->button(QWizard::FinishButton);
    EXPECT_FALSE(close->isEnabled());
    QTest::mouseClick(custom, Qt::LeftButton);
    EXPECT_FALSE(custom->isEnabled()) << "a second click is impossible";
    ASSERT_TRUE(waitForEnd(*wizard));
    EXPECT_EQ(wizard->currentPage()->title(), "Export incomplete");
    const QStringList written = filesBelow(m_out.path());
    EXPECT_LT(written.size(), preview.size()) << "the export ran to its end";
    for (const QString& file : written)
        EXPECT_TRUE(preview.contains(file)) << file.toStdString();
    for (const QString& error : errorsOf(*wizard))
        EXPECT_FALSE(error.contains("not found")) << error.toStdString();
    EXPECT_TRUE(close->isEnabled());
    EXPECT_FALSE(custom->isEnabled());
    EXPECT_TRUE(wizard->isVisible());
}

TEST_F(ExportRunTest, EscapeDuringAnExportCancelsItAndKeepsTheDialog)
{
    open(riVol());
    if (HasFatalFailure())
        return;
    QSettings().setValue("Export/PreviousSettings/NamingRoot", QString::fromStdString(m_out.path().string()));
    const auto wizard = wizardFor();
    ASSERT_EQ(wizard->currentId(), ExportWizard::FRAME_PAGE);
    ASSERT_EQ(next(*wizard), ExportWizard::CONTENT_PAGE);
    ASSERT_EQ(next(*wizard), ExportWizard::SLICING_PAGE);
    clickNamed(*wizard, "btnAll");
    ASSERT_EQ(next(*wizard), ExportWizard::FORMAT_PAGE);
    clickText(*wizard, "2D Tiff, float");
    ASSERT_EQ(next(*wizard), ExportWizard::NAMING_PAGE);
    ASSERT_EQ(previewOf(*wizard).size(), 10 * 4);
    pressExport(*wizard);
    QTest::keyClick(wizard.get(), Qt::Key_Escape);
    EXPECT_TRUE(wizard->isVisible());
    ASSERT_TRUE(waitForEnd(*wizard));
    EXPECT_EQ(wizard->currentPage()->title(), "Export incomplete");
    EXPECT_LT(filesBelow(m_out.path()).size(), 10 * 4);
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_TRUE(wizard->button(QWizard::FinishButton)->isEnabled());
    QTest::mouseClick(wizard->button(QWizard::FinishButton), Qt::LeftButton);
    EXPECT_EQ(wizard->result(), QDialog::Accepted);
}

TEST_F(ExportRunTest, AcquisitionWithoutFramesEndsIncompleteAtOnce)
{
    open(emptyVol());
    if (HasFatalFailure())
        return;
    QSettings().setValue("Export/PreviousSettings/NamingRoot", QString::fromStdString(m_out.path().string()));
    const auto wizard = wizardFor();
    ASSERT_EQ(wizard->currentId(), ExportWizard::FORMAT_PAGE);
    ASSERT_EQ(next(*wizard), ExportWizard::NAMING_PAGE);
    pressExport(*wizard);
    ASSERT_TRUE(waitForEnd(*wizard));
    EXPECT_EQ(wizard->currentPage()->title(), "Export incomplete");
    EXPECT_TRUE(filesBelow(m_out.path()).isEmpty());
    EXPECT_TRUE(wizard->button(QWizard::FinishButton)->isEnabled());
}

} // namespace
} // namespace zv::export_core::gui::test
