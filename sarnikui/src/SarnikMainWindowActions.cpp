// The main window's actions and menus, the buttons and actions enabled with the open file and
// its stains, and the web pages, the about box and the feedback prompt of the help menu.

#include "SarnikMainWindow_P.h"

#include "sarnikui/LogAndThrow.h"
#include "sarnikui/auxiliary/AcquisitionUI.h"
#include "sarnikui/auxiliary/WhiteLightUI.h"
#include "sarnikui/widgets/QFancyMenuBar.h"
#include "sarnikui/widgets/QInteractiveToolButton.h"
#include "sarnikui/widgets/QVTKImageWidget.h"

#include <logging/Logger.h>

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace zv::sarnikui {

namespace {

// The maker's name where the installation names no other.
const char* const MAKER_NAME = "Quorbel";
// Placeholder addresses of the web pages until the installation names its own; both are settings.
const char* const DEFAULT_WEB_HOST = "https://www.example.org";
// Used whole: popUpFeedback() opens it and callFeedback() links to it as it stands. Unlike the
// host above, no path is added and its closing slash is not cut.
const char* const DEFAULT_FEEDBACK_URL = "https://www.example.org/feedback/";

} // namespace

// ---- actions and menus ------------------------------------------------------------------------

void SarnikMainWindow::createActions()
{
    // Made before the actions, as it always was among the window's children.
    menus->fancyMenuBar = new QFancyMenuBar(this);
    // The window is the parent of every action made here, so the actions are deleted with it and
    // the menus only show them. An empty tool tip is not set, which leaves Qt's default, the
    // action's own text.
    const auto action = [this](const QString& text, const QString& toolTip = QString()) {
        auto* created = new QAction(text, this);
        if (!toolTip.isEmpty())
            created->setToolTip(toolTip);
        return created;
    };
    menus->optionsAction = action(tr("Options"));
    menus->optionsAction->setEnabled(true);
    connect(menus->optionsAction, &QAction::triggered, this, &SarnikMainWindow::openMicroscopeOptions);
    menus->loadAction = action(tr("Load"), tr("Load new data"));
    // The platform's usual key for opening a file, such as Ctrl+O, rather than a fixed
    // combination.
    menus->loadAction->setShortcut(QKeySequence::Open);
    connect(menus->loadAction, &QAction::triggered, this, &SarnikMainWindow::openLoadVB);
    menus->save3DAction = action(tr("Save3D"), tr("Save 3D volume"));
    connect(menus->save3DAction, &QAction::triggered, this, &SarnikMainWindow::save3D);
    menus->exportAction = action(tr("Export"), tr("Open export dialog"));
    connect(menus->exportAction, &QAction::triggered, this, &SarnikMainWindow::openExportDialog);
    menus->processPendingAction = action(tr("Process pending"), tr("Open a file first"));
    // Starts as onArchiveClosed() leaves it, disabled and with the same tool tip, so the window
    // looks alike before the first file and after a closed one.
    menus->processPendingAction->setEnabled(false);
    connect(menus->processPendingAction, &QAction::triggered, this, [this] {
        // Qt does not support exceptions that leave a slot and pass through its event loop, so a
        // failure ends here as a log entry. The first argument is false for this choice from the
        // menu, while the question that follows a load passes true; the other arguments are the
        // same.
        try {
            process_pending_frames(false, {}, -1, -1, false);
        } catch (const std::exception& e) {
            sarnikuiLogger()->warn("{}:{} {}", ZV_HERE, e.what());
        }
    });
    menus->save4DAction = action(tr("Save4D"), tr("Save 4D volume between marker A and B"));
    // save4D is overloaded, so its plain address would be ambiguous. The empty qOverload picks the
    // one without parameters.
    connect(menus->save4DAction, &QAction::triggered, this, qOverload<>(&SarnikMainWindow::save4D));
    menus->loadStainsAction = action(tr("Load Stains"), tr("Load stains from a XML file"));
    connect(menus->loadStainsAction, &QAction::triggered, this, &SarnikMainWindow::openLoadStains);
    menus->saveStainsAction = action(tr("Save Stains"), tr("Save stains in a XML file"));
    connect(menus->saveStainsAction, &QAction::triggered, this, &SarnikMainWindow::openSaveStains);
    menus->deleteStainsAction = action(tr("Delete Stains"), tr("Delete all stains from the panel"));
    connect(menus->deleteStainsAction, &QAction::triggered, this, &SarnikMainWindow::openDeleteStains);
    menus->screenshot2DAction = action(tr("Save Screenshot"));
    connect(menus->screenshot2DAction, &QAction::triggered, this, &SarnikMainWindow::savePrintScreen2D);
    menus->screenshot3DAction = action(tr("Save Screenshot"));
    connect(menus->screenshot3DAction, &QAction::triggered, this, &SarnikMainWindow::saveScreen3D);
    menus->recordMovieAction = action(tr("Record Movie"));
    connect(menus->recordMovieAction, &QAction::triggered, this, &SarnikMainWindow::record3D);
    // The 3D widget can be absent. The menu item is made all the same, but the window's
    // saveMovie3D signal then gets no receiver here.
    if (views->vtkWidget)
        connect(this, &SarnikMainWindow::saveMovie3D, views->vtkWidget, &QVTKImageWidget::saveMovie);
    menus->viewerAction = action(tr("Viewer"));
    connect(menus->viewerAction, &QAction::triggered, this, &SarnikMainWindow::switchMode);
    menus->colorMapStainingAction = action(tr("Color Map / Staining"));
    // The item clicks the panel's button instead of repeating its work, so both take the same
    // road. QAbstractButton::click() does nothing on a disabled button, so the item then has no
    // effect either. The button has to exist before the actions are made; the same holds for the
    // raw / processed item below.
    connect(menus->colorMapStainingAction, &QAction::triggered, controls->colorMapStainingButton,
            &QAbstractButton::click);
    menus->rawProcessedAction = action(tr("Raw / Processed"));
    connect(menus->rawProcessedAction, &QAction::triggered, controls->rawProcessedButton, &QAbstractButton::click);
    menus->tipsAction = action(tr("Show Tips"));
    // The text names what the next choice will do, not the present state: with the help already on
    // view the item offers to hide it.
    if (helpDisplay)
        menus->tipsAction->setText(tr("Hide Tips"));
    connect(menus->tipsAction, &QAction::triggered, this, &SarnikMainWindow::switchHelpFrames);
    menus->manualAction = action(tr("User Manual and Videos"));
    connect(menus->manualAction, &QAction::triggered, this, &SarnikMainWindow::openManualPage);
    menus->moreDataAction = action(tr("Get More Data"));
    connect(menus->moreDataAction, &QAction::triggered, this, &SarnikMainWindow::openMoreDataPage);
    menus->feedbackAction = action(tr("Give Feedback"));
    connect(menus->feedbackAction, &QAction::triggered, this, &SarnikMainWindow::callFeedback);
    menus->quoteAction = action(tr("Request a quote or demo"));
    connect(menus->quoteAction, &QAction::triggered, this, &SarnikMainWindow::openQuotePage);
    menus->aboutAction = action(tr("About"));
    connect(menus->aboutAction, &QAction::triggered, this, &SarnikMainWindow::about);
    menus->loggerAction = action(tr("Logger"));
    menus->loggerAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    connect(menus->loggerAction, &QAction::triggered, this, &SarnikMainWindow::openLoggerWidget);
    menus->postProcessingAction = action(tr("Post-processing"));
    menus->postProcessingAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    connect(menus->postProcessingAction, &QAction::triggered, this, &SarnikMainWindow::openPostProcessingWidget);
}

// Needs createActions() to have run, since the menu bar and nearly all the actions come from
// there, and needs the white light and acquisition helpers to exist. Menus and items appear in the
// order in which they are added.
void SarnikMainWindow::createMenu()
{
    auto* corner = new QLabel();
    corner->setStyleSheet(QStringLiteral("QLabel { padding-right: 10px; } "));
    corner->setPixmap(QPixmap(QStringLiteral(":/gfx/logo_neg_tiny")));
    menus->fancyMenuBar->setCornerWidget(corner, Qt::TopLeftCorner);

    menus->microscopeMenu = menus->fancyMenuBar->addMenu(tr("Microscope"));
    // These three actions belong to the helper objects, not to createActions(). Adding an action
    // to a menu does not pass its ownership, and the item follows whatever enabled state, text or
    // tool tip its helper gives it.
    menus->microscopeMenu->addAction(whiteLightUI->action());
    menus->microscopeMenu->addAction(acquisitionUI->singleShotAction());
    menus->microscopeMenu->addAction(acquisitionUI->timeLapseAction());
    menus->microscopeMenu->addSeparator();
    menus->microscopeMenu->addAction(menus->optionsAction);

    menus->fileMenu = menus->fancyMenuBar->addMenu(tr("&File"));
    menus->fileMenu->addAction(menus->loadAction);
    menus->saveMenu = menus->fileMenu->addMenu(tr("&Save"));
    menus->saveMenu->addAction(menus->save3DAction);
    menus->saveMenu->addAction(menus->save4DAction);
    menus->fileMenu->addAction(menus->exportAction);
    menus->fileMenu->addAction(menus->processPendingAction);
    // A greyed item says in its tool tip why it cannot be chosen now.
    menus->fileMenu->setToolTipsVisible(true);
    // A submenu does not take this property over from its parent menu, so it is set on both.
    // Without it the reasons written by toggleSaveButtons() would stay unseen for the two save
    // items.
    menus->saveMenu->setToolTipsVisible(true);

    menus->stainMenu = menus->fancyMenuBar->addMenu(tr("Stain"));
    menus->stainMenu->addAction(menus->loadStainsAction);
    menus->stainMenu->addAction(menus->saveStainsAction);
    menus->stainMenu->addAction(menus->deleteStainsAction);

    menus->menu2D = menus->fancyMenuBar->addMenu(tr("2D"));
    menus->menu2D->addAction(menus->screenshot2DAction);

    menus->menu3D = menus->fancyMenuBar->addMenu(tr("3D"));
    menus->menu3D->addAction(menus->screenshot3DAction);
    menus->menu3D->addAction(menus->recordMovieAction);

    menus->modeMenu = menus->fancyMenuBar->addMenu(tr("Mode"));
    menus->modeMenu->addAction(menus->viewerAction);
    menus->modeMenu->addAction(menus->colorMapStainingAction);
    menus->modeMenu->addAction(menus->rawProcessedAction);

    menus->postProcessingMenu = menus->fancyMenuBar->addMenu(tr("Post-Processing"));
    menus->postProcessingMenu->addAction(menus->postProcessingAction);

    menus->helpMenu = menus->fancyMenuBar->addMenu(tr("Help"));
    menus->helpMenu->addAction(menus->tipsAction);
    menus->helpMenu->addAction(menus->manualAction);
    menus->helpMenu->addSeparator();
    menus->helpMenu->addAction(menus->moreDataAction);
    menus->helpMenu->addAction(menus->feedbackAction);
    menus->helpMenu->addSeparator();
    menus->helpMenu->addAction(menus->quoteAction);
    menus->helpMenu->addSeparator();
    menus->helpMenu->addAction(menus->aboutAction);
}

// Switches the side panel's buttons and the menu's actions together, so that the two ways to save
// or export never disagree. onArchiveClosed() calls it with false.
void SarnikMainWindow::toggleSaveButtons(bool enabled)
{
    for (QWidget* widget :
         {sidePanel->saveButton, sidePanel->exportButton, sidePanel->viewerSaveButton, sidePanel->viewerExportButton})
        widget->setEnabled(enabled);
    for (QAction* action : {menus->save3DAction, menus->save4DAction, menus->exportAction})
        action->setEnabled(enabled);
    // What each one does while it can be chosen, else why it cannot.
    const QString reason = tr("Open a file with frames first");
    // The texts for the enabled state repeat those given in createActions(). Change them in both
    // places, or the tool tip will differ after the first call.
    menus->save3DAction->setToolTip(enabled ? tr("Save 3D volume") : reason);
    menus->save4DAction->setToolTip(enabled ? tr("Save 4D volume between marker A and B") : reason);
    menus->exportAction->setToolTip(enabled ? tr("Open export dialog") : reason);
}

// Loading stains depends on the flag alone; saving and deleting also need a stain, which is left
// to updateStainSaving().
void SarnikMainWindow::toggleStainButtons(bool enabled)
{
    // Stored before updateStainSaving() is called below, because that method reads the member and
    // would otherwise work with the previous state.
    stainButtonsEnabled = enabled;
    pickerPanel->loadPanelButton->setEnabled(enabled);
    // dropEvent() also asks this action whether it is enabled before it opens a dropped stains
    // file, so disabling it refuses drops as well as the menu item.
    menus->loadStainsAction->setEnabled(enabled);
    updateStainSaving();
}

// Works the state out afresh from the stored flag and the published stains, so it has to run after
// either of them changes. Flag on with no stains gives disabled, flag on with two stains gives
// enabled, and flag off gives disabled whatever the stains.
void SarnikMainWindow::updateStainSaving()
{
    // Nothing to save or delete without a stain.
    const bool any = stainButtonsEnabled && !publishedStains.isEmpty();
    for (QPushButton* button : {pickerPanel->savePanelButton, pickerPanel->deletePanelButton})
        button->setEnabled(any);
    for (QAction* action : {menus->saveStainsAction, menus->deleteStainsAction})
        action->setEnabled(any);
}

// The title lasts until a file is loaded or closed: both write to the menu bar directly and
// replace it.
void SarnikMainWindow::setMenuBarTitle(const QString& title)
{
    menus->fancyMenuBar->setTitle(title);
}

// ---- web pages --------------------------------------------------------------------------------

void SarnikMainWindow::popUpFeedback()
{
    QMessageBox box(QMessageBox::Question, QString(), tr("Would you like to give us your feedback?"));
    box.setFont(QFont(QStringLiteral("Ubuntu"), 12));
    QPushButton* never = box.addButton(tr("Never"), QMessageBox::ActionRole);
    box.addButton(tr("Maybe later"), QMessageBox::ActionRole);
    QPushButton* now = box.addButton(tr("Yes, now"), QMessageBox::ActionRole);
    runBox(box);
    // The box owns its buttons, so the pointers are good for comparison while it is in scope. Any
    // outcome other than the two tested, such as "Maybe later", leaves popUpFeedbackEnabled as it
    // was.
    if (box.clickedButton() == now) {
        QDesktopServices::openUrl(QUrl(feedbackUrl()));
        popUpFeedbackEnabled = false;
    } else if (box.clickedButton() == never) {
        popUpFeedbackEnabled = false;
    }
}

// Read anew at each call, so a changed setting counts from the next page opened. The default
// stands in only where the key is absent.
QString SarnikMainWindow::webHost()
{
    return settings.value(QStringLiteral("MainWindow/WebHost"), QString::fromLatin1(DEFAULT_WEB_HOST)).toString();
}

QString SarnikMainWindow::feedbackUrl()
{
    return settings.value(QStringLiteral("MainWindow/FeedbackUrl"), QString::fromLatin1(DEFAULT_FEEDBACK_URL))
        .toString();
}

// The path must begin with a slash, as those of the callers below do, because the host loses its
// own. A host set as "host//" with "/downloads/data" gives "host/downloads/data".
void SarnikMainWindow::openWebPage(const QString& path)
{
    QString host = webHost();
    // A loop, since a setting may end in several slashes. It also ends on an empty host, which
    // ends with nothing.
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    const QString address = host + path;
    // True means that the desktop accepted the request, not that the page was found or shown.
    if (QDesktopServices::openUrl(QUrl(address)))
        return;
    // Without a browser the item would do nothing at all: the user gets the address instead.
    sarnikuiLogger()->warn("{}:{} No browser could open {}", ZV_HERE, address.toStdString());
    m_userFeedback.showWarning(tr("No browser could open the page"), tr("Open %1 in a web browser.").arg(address),
                               QString(), QMessageBox::Ok);
}

void SarnikMainWindow::openManualPage()
{
    openWebPage(QStringLiteral("/support/customer-area/"));
}

void SarnikMainWindow::openMoreDataPage()
{
    openWebPage(QStringLiteral("/downloads/data"));
}

void SarnikMainWindow::openQuotePage()
{
    openWebPage(QStringLiteral("/enquire-now/"));
}

void SarnikMainWindow::about()
{
    QMessageBox box;
    box.setIcon(QMessageBox::Information);
    box.setFont(QFont(QStringLiteral("Ubuntu"), 12));
    box.setTextFormat(Qt::RichText);
    // The maker, its postal address and its site come from the settings of the installation:
    // nothing is shown that the installation did not name (the maker defaults to the name the
    // standard folders carry).
    settings.beginGroup(QStringLiteral("MainWindow"));
    // Inside the group the key stands for "MainWindow/Maker".
    const QString maker = settings.value(QStringLiteral("Maker"), QString::fromLatin1(MAKER_NAME)).toString();
    // An absent key gives an empty list, and a setting written as a single string gives a list of
    // one line.
    const QStringList address = settings.value(QStringLiteral("MakerAddress")).toStringList();
    // The same key that webHost() reads, but without its default: the placeholder address must not
    // be shown as the maker's site.
    const QString site = settings.value(QStringLiteral("WebHost")).toString();
    // Closed before any other read. Keys such as the "MainWindow/WebHost" of webHost() would
    // otherwise be looked up below the open group and not be found.
    settings.endGroup();
    // Each part is escaped before the join, so characters like & or < in a setting show as typed
    // while the line breaks put between the parts still work as markup. Blank address lines are
    // dropped: the maker with "Street 1", " " and "Town" makes three lines.
    QStringList lines{maker.toHtmlEscaped()};
    for (const QString& line : address)
        if (!line.trimmed().isEmpty())
            lines << line.toHtmlEscaped();
    QString text = QStringLiteral("<br>SARNIK ") + QCoreApplication::applicationVersion().toHtmlEscaped()
                   + QStringLiteral("<p>") + lines.join(QStringLiteral("<br>")) + QStringLiteral("</p>");
    // One arg() call fills both places of %1, the link's target and its visible text. Escaping
    // covers double quotes too, so the address cannot end the attribute early.
    if (!site.isEmpty())
        text += QStringLiteral("<p><a href=\"%1\">%1</a></p>").arg(site.toHtmlEscaped());
    box.setText(text);
    runBox(box);
}

// The menu's counterpart of popUpFeedback(): it shows a link for the user to follow instead of
// opening the page itself, and it leaves popUpFeedbackEnabled alone, so using it does not stop the
// prompt.
void SarnikMainWindow::callFeedback()
{
    QMessageBox box;
    box.setIcon(QMessageBox::Information);
    box.setFont(QFont(QStringLiteral("Ubuntu"), 12));
    box.setTextFormat(Qt::RichText);
    // Only the address is escaped, to keep an ampersand in it intact. The translated sentence goes
    // in as rich text, so a translation must be valid as such.
    box.setText(tr("Please give us your feedback ")
                + QStringLiteral("<a href=\"%1\">here</a>").arg(feedbackUrl().toHtmlEscaped()));
    runBox(box);
}

} // namespace zv::sarnikui
