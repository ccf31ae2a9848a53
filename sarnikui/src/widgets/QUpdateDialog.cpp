#include "sarnikui/widgets/QUpdateDialog.h"

#include "sarnikui/widgets/ButtonTextWidth.h"

#include <networking/KelvoUi.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace zv {
namespace {

/// The notes come from outside: nothing they name is loaded, apart from the application's own
/// resources.
class NotesBrowser : public QTextBrowser
{
public:
    using QTextBrowser::QTextBrowser;

    QVariant loadResource(int type, const QUrl& name) override
    {
        if (name.scheme() == QLatin1String("qrc"))
            return QTextBrowser::loadResource(type, name);
        return QVariant();
    }
};

} // namespace

QUpdateDialog::QUpdateDialog(const QString& version, const QString& releaseNotes, QWidget* parent)
    : QDialog(parent), m_version(version)
{
    resize(867, 942);
    setWindowTitle(tr("Kelvo and Sarnik update available"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("verticalLayout");
    auto* scrollArea = new QScrollArea(this);
    scrollArea->setObjectName("scrollArea");
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setWidgetResizable(true);
    auto* contents = new QWidget();
    contents->setObjectName("scrollAreaWidgetContents");
    contents->setGeometry(0, 0, 849, 878);
    auto* grid = new QGridLayout(contents);
    grid->setObjectName("gridLayout");
    grid->setContentsMargins(0, 0, 0, 0);
    auto* notes = new NotesBrowser(contents);
    notes->setObjectName("releaseNotesDisplay");
    notes->setOpenLinks(false);
    grid->addWidget(notes, 0, 0);
    scrollArea->setWidget(contents);
    layout->addWidget(scrollArea);
    auto* question = new QLabel(tr("Do you want to download the new installer and execute it automatically?"), this);
    question->setObjectName("label_question");
    layout->addWidget(question);
    auto* buttonBox = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, Qt::Horizontal, this);
    buttonBox->setObjectName("buttonBox");
    buttonBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    notes->setText(releaseNotes);
    connect(notes, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
        if (url.scheme() == QLatin1String("https"))
            QDesktopServices::openUrl(url);
    });
    question->setText(QStringLiteral("Do you want to install the new version?"));
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::helpRequested, this, &QUpdateDialog::skipVersion);
    buttonBox->addButton(tr("Skip this version"), QDialogButtonBox::HelpRole);
    const QList<QAbstractButton*> buttons = buttonBox->buttons();
    if (buttons.size() == 3) {
        buttons.at(1)->setText(tr("Download and Install"));
        buttons.at(2)->setText(tr("Remind me later"));
    }
    for (QAbstractButton* button : buttons)
        if (auto* push = qobject_cast<QPushButton*>(button))
            zv::sarnikui::widenToTexts({push}, {push->text()});
}

QUpdateDialog::~QUpdateDialog() = default;

void QUpdateDialog::skipVersion()
{
    QSettings(QCoreApplication::organizationName(), QLatin1String(SKIPPED_VERSION_SETTINGS))
        .setValue(QLatin1String(SKIPPED_VERSION_KEY), m_version);
    QMessageBox::information(
        this, tr("Skipping version"),
        tr("The release notes window will not be shown until a more recent version of the software is released."),
        QMessageBox::Ok);
    reject();
}

} // namespace zv
