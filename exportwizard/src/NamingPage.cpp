#include "NamingPage.h"

#include "ui_NamingPage.h"

#include <export_core/Exporter.h>

#include <foundation/PathUtils.h>

#include <boost/filesystem/operations.hpp>

#include <QDir>
#include <QFileDialog>
#include <QStringList>
#include <QStringListModel>
#include <QWizard>

#include <vector>

namespace zv::export_core::gui {

namespace {

using Choice = FormatOptions::Choice;

const QString PREFIX = QStringLiteral("{Prefix}");
const QString CONTENT = QStringLiteral("{Content}");
const QString LOCATION = QStringLiteral("{Location}");
const QString GRIDSCAN = QStringLiteral("{Gridscan}");
const QString FRAME_TIME = QStringLiteral("{FrameTime}");
const QString FRAME_NUMBER = QStringLiteral("{FrameNumber}");
const QString SLICE = QStringLiteral("{Slice}");

/// A folder, and not a file in its place.
bool isFolder(const boost::filesystem::path& path)
{
    boost::system::error_code ignored;
    return !path.empty() && boost::filesystem::is_directory(path, ignored);
}

QString inRed(const QString& text)
{
    return QStringLiteral("<span style=\"color: red;\">%1</span>").arg(text.toHtmlEscaped());
}

QString extensionOf(Choice choice)
{
    switch (choice) {
    case Choice::TiffFloat:
    case Choice::Tiff8:
    case Choice::Tiff16:
    case Choice::TiffRGBA:
        return QStringLiteral(".tiff");
    case Choice::Raw:
        return QStringLiteral(".raw");
    case Choice::PNG:
        return QStringLiteral(".png");
    case Choice::AVI:
        return QStringLiteral(".avi");
    }
    return QString();
}

} // namespace

NamingPage::NamingPage(Exporter* exporter, QWidget* parent)
    : QWizardPage(parent), m_exporter(exporter), m_form(std::make_unique<::Ui::NamingPage>()),
      m_preview(new QStringListModel(this))
{
    m_form->setupUi(this);
    m_form->listFilePreview->setModel(m_preview);
    setTitle(QStringLiteral("Select the naming convention to use."));
    connect(m_form->btnRoot, &QPushButton::clicked, [this] { chooseExportFolder(); });
    connect(m_form->txtRoot, &QLineEdit::textChanged, this, &NamingPage::updatePreview);
    connect(m_form->txtPrefix, &QLineEdit::textChanged, this, &NamingPage::rebuildPattern);
    for (QButtonGroup* group : {m_form->locationGroup, m_form->gridscanGroup, m_form->frameGroup, m_form->sliceGroup})
        connect(group, &QButtonGroup::idClicked, this, &NamingPage::rebuildPattern);
    connect(m_form->txtPattern, &QLineEdit::textChanged, this, &NamingPage::updatePreview);
}

NamingPage::~NamingPage() = default;

void NamingPage::initializePage()
{
    setCommitPage(true);
    setButtonText(QWizard::CommitButton, QStringLiteral("Export"));
    // Read before any widget changes: the widgets' handlers write their contents into the record.
    const NamingOptions& options = m_exporter->namingOptions();
    const boost::filesystem::path root = options.root;
    const QString prefix = options.prefix;
    if (isFolder(root))
        m_form->txtRoot->setText(qstringFromPath(root));
    m_form->txtPrefix->setText(prefix);
    m_form->lblKeywords->setText(
        QStringList{PREFIX, CONTENT, LOCATION, GRIDSCAN, FRAME_TIME, FRAME_NUMBER, SLICE}.join(QStringLiteral(", ")));

    m_form->btnLocationFolder->setEnabled(options.locationsVary);
    m_form->btnLocationFile->setEnabled(options.locationsVary);
    (options.locationNaming == 1 ? m_form->btnLocationFile : m_form->btnLocationFolder)->setChecked(true);

    m_form->btnGridscanFolder->setEnabled(options.gridscansVary);
    m_form->btnGridscanFile->setEnabled(options.gridscansVary);
    (options.gridscanNaming == 1 ? m_form->btnGridscanFile : m_form->btnGridscanFolder)->setChecked(true);

    const bool frames = framesNamingEnabled();
    for (QAbstractButton* button : m_form->frameGroup->buttons())
        button->setEnabled(frames);
    switch (options.frameNaming) {
    case 0:
        m_form->btnFrameTimeFolder->setChecked(true);
        break;
    case 1:
        m_form->btnFrameNrFolder->setChecked(true);
        break;
    case 2:
        m_form->btnFrameTimeFile->setChecked(true);
        break;
    case 3:
        m_form->btnFrameNrFile->setChecked(true);
        break;
    default:
        break;
    }

    const bool slices = slicesNamingEnabled();
    m_form->btnSliceFolder->setEnabled(slices);
    m_form->btnSliceFile->setEnabled(slices);
    (options.slicingNaming == 1 ? m_form->btnSliceFile : m_form->btnSliceFolder)->setChecked(true);

    rebuildPattern();
}

bool NamingPage::validatePage()
{
    NamingOptions& options = m_exporter->namingOptions();
    options.root = pathFromQString(m_form->txtRoot->text());
    options.prefix = m_form->txtPrefix->text();
    options.locationNaming = m_form->btnLocationFolder->isChecked() ? 0 : 1;
    options.gridscanNaming = m_form->btnGridscanFolder->isChecked() ? 0 : 1;
    if (m_form->btnFrameTimeFile->isChecked())
        options.frameNaming = 2;
    else if (m_form->btnFrameNrFile->isChecked())
        options.frameNaming = 3;
    else if (m_form->btnFrameTimeFolder->isChecked())
        options.frameNaming = 0;
    else if (m_form->btnFrameNrFolder->isChecked())
        options.frameNaming = 1;
    options.slicingNaming = m_form->btnSliceFolder->isChecked() ? 0 : 1;
    options.pattern = m_form->txtPattern->text();
    return m_patternValid && m_exporter->confirmNaming() && isFolder(options.root);
}

void NamingPage::chooseExportFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Pick folder to save to"),
                                                             m_form->txtRoot->text(), QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty())
        m_form->txtRoot->setText(QDir::toNativeSeparators(folder));
}

void NamingPage::rebuildPattern()
{
    const NamingOptions& options = m_exporter->namingOptions();
    const bool frames = framesNamingEnabled();
    const bool slices = slicesNamingEnabled();
    QString pattern;
    if (options.locationsVary && m_form->btnLocationFolder->isChecked())
        pattern += LOCATION + '/';
    if (options.gridscansVary && m_form->btnGridscanFolder->isChecked())
        pattern += GRIDSCAN + '/';
    if (frames && framesInFolder())
        pattern += frameKeyword() + '/';
    if (slices && m_form->btnSliceFolder->isChecked())
        pattern += SLICE + '/';
    if (!m_form->txtPrefix->text().isEmpty())
        pattern += PREFIX + '_';
    pattern += CONTENT + '_';
    if (options.locationsVary && !m_form->btnLocationFolder->isChecked())
        pattern += LOCATION + '_';
    if (options.gridscansVary && !m_form->btnGridscanFolder->isChecked())
        pattern += GRIDSCAN + '_';
    if (frames && !framesInFolder())
        pattern += frameKeyword() + '_';
    if (slices && !m_form->btnSliceFolder->isChecked())
        pattern += SLICE + '_';
    pattern.chop(1);
    pattern += extensionOf(m_exporter->formatOptions().choice);
    m_form->txtPattern->setText(pattern);
    updatePreview();
}

void NamingPage::updatePreview()
{
    NamingOptions& options = m_exporter->namingOptions();
    options.root = pathFromQString(m_form->txtRoot->text());
    options.pattern = m_form->txtPattern->text();
    options.prefix = m_form->txtPrefix->text();
    if (!isFolder(options.root)) {
        m_form->lblFileCount->setText(inRed(QStringLiteral("Please choose an existing folder to export to")));
        m_patternValid = false;
        return;
    }
    const QString& pattern = options.pattern;
    QStringList missing;
    if (options.locationsVary && !pattern.contains(LOCATION))
        missing.append(LOCATION);
    if (options.gridscansVary && !pattern.contains(GRIDSCAN))
        missing.append(GRIDSCAN);
    if (framesNamingEnabled() && !pattern.contains(FRAME_TIME) && !pattern.contains(FRAME_NUMBER)) {
        missing.append(FRAME_TIME);
        missing.append(FRAME_NUMBER);
    }
    if (slicesNamingEnabled() && !pattern.contains(SLICE))
        missing.append(SLICE);
    if (!missing.isEmpty()) {
        m_form->lblFileCount->setText(
            inRed(QStringLiteral("Missing keywords: %1.").arg(missing.join(QStringLiteral(", ")))));
        m_patternValid = false;
        return;
    }
    m_patternValid = true;
    QStringList paths;
    for (const boost::filesystem::path& path : m_exporter->listOutputCandidates())
        paths.append(qstringFromPath(path));
    m_preview->setStringList(paths);
    m_form->lblFileCount->setText(QStringLiteral("%1 (max)").arg(paths.size()));
}

bool NamingPage::framesNamingEnabled() const
{
    return m_exporter->namingOptions().frames.size() >= 2 && m_exporter->formatOptions().choice != Choice::AVI;
}

bool NamingPage::slicesNamingEnabled() const
{
    const FormatOptions& format = m_exporter->formatOptions();
    return m_exporter->namingOptions().slices.size() >= 2
           && (format.choice == Choice::PNG || format.choice == Choice::AVI || !format.stack3DAvailable
               || !format.stack3D);
}

bool NamingPage::framesInFolder() const
{
    return m_form->btnFrameNrFolder->isChecked() || m_form->btnFrameTimeFolder->isChecked();
}

bool NamingPage::framesByTime() const
{
    return m_form->btnFrameTimeFile->isChecked() || m_form->btnFrameTimeFolder->isChecked();
}

QString NamingPage::frameKeyword() const
{
    return framesByTime() ? FRAME_TIME : FRAME_NUMBER;
}

} // namespace zv::export_core::gui
