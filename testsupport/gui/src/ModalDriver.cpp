#include "testsupport/ModalDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <algorithm>

namespace zv::test {

namespace {

constexpr int POLL_INTERVAL_MS = 10;

QString withoutMnemonics(QString text)
{
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

QList<QAbstractButton*> buttonsOf(QWidget* dialog)
{
    if (auto* box = qobject_cast<QMessageBox*>(dialog))
        return box->buttons();
    QList<QAbstractButton*> visible;
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
        if (button->isVisible())
            visible.append(button);
    return visible;
}

void close(QWidget* dialog)
{
    if (auto* modal = qobject_cast<QDialog*>(dialog))
        modal->reject();
    else
        dialog->close();
}

} // namespace

ModalDriver::ModalDriver(std::chrono::milliseconds timeout, QObject* parent) : QObject(parent), m_timeout(timeout)
{
    m_timer.setInterval(POLL_INTERVAL_MS);
    connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
}

ModalDriver::~ModalDriver() = default;

void ModalDriver::answerNext(ModalAnswer answer)
{
    answerBox(QString(), std::move(answer));
}

void ModalDriver::answerBox(const QString& text, ModalAnswer answer)
{
    m_answers.push_back({std::move(answer), std::chrono::steady_clock::now() + m_timeout, text});
    if (!m_timer.isActive())
        m_timer.start();
}

bool ModalDriver::waitUntilDone()
{
    if (!m_answers.empty()) {
        QEventLoop loop;
        m_quitWait = [&loop] { loop.quit(); };
        loop.exec();
        m_quitWait = nullptr;
    }
    return m_allAnswered;
}

void ModalDriver::poll()
{
    watchAnswered();
    if (m_answers.empty()) {
        if (m_answered.empty())
            m_timer.stop();
        return;
    }
    if (QWidget* dialog = dialogFor(m_answers.front().text)) {
        const ModalAnswer answer = std::move(m_answers.front().answer);
        m_answers.pop_front();
        m_handled.emplace_back(dialog);
        handle(dialog, answer);
        return;
    }
    if (std::chrono::steady_clock::now() >= m_answers.front().deadline) {
        const QString text = m_answers.front().text;
        m_answers.pop_front();
        ModalRecord record;
        record.problem =
            text.isEmpty()
                ? QStringLiteral("no modal dialog showed within %1 ms").arg(m_timeout.count())
                : QStringLiteral("no message box \"%1\" showed within %2 ms").arg(text).arg(m_timeout.count());
        finish(std::move(record));
    }
}

QWidget* ModalDriver::dialogFor(const QString& text) const
{
    const auto unanswered = [this](QWidget* dialog) {
        return dialog && dialog->isVisible()
               && std::none_of(m_handled.begin(), m_handled.end(),
                               [dialog](const QPointer<QWidget>& seen) { return seen == dialog; });
    };
    if (text.isEmpty()) {
        QWidget* dialog = QApplication::activeModalWidget();
        return unanswered(dialog) ? dialog : nullptr;
    }
    // A modal dialog shown while the box runs its loop lies above it: the box is looked for among
    // all the windows.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (box && box->isModal() && box->text() == text && unanswered(box))
            return box;
    }
    return nullptr;
}

void ModalDriver::handle(QWidget* dialog, const ModalAnswer& answer)
{
    ModalRecord record;
    record.className = QString::fromLatin1(dialog->metaObject()->className());
    record.windowTitle = dialog->windowTitle();
    record.windowFlags = dialog->windowFlags();
    record.modality = dialog->windowModality();
    auto* box = qobject_cast<QMessageBox*>(dialog);
    if (box) {
        record.text = box->text();
        record.informativeText = box->informativeText();
        record.detailedText = box->detailedText();
        record.icon = static_cast<int>(box->icon());
        if (box->defaultButton())
            record.defaultButton = withoutMnemonics(box->defaultButton()->text());
        if (box->checkBox())
            record.checkBoxText = box->checkBox()->text();
    }
    const QList<QAbstractButton*> buttons = buttonsOf(dialog);
    for (QAbstractButton* button : buttons)
        record.buttons.append(withoutMnemonics(button->text()));
    if (answer.inspect)
        answer.inspect(dialog);

    record.answered = true;
    if (answer.checkBox) {
        if (box && box->checkBox()) {
            box->checkBox()->setChecked(*answer.checkBox);
        } else {
            record.answered = false;
            record.problem = QStringLiteral("the dialog has no check box");
        }
    }
    auto* fileDialog = qobject_cast<QFileDialog*>(dialog);
    if (answer.path) {
        if (fileDialog) {
            // A file dialog leaves its name field as it is while the field has the focus (the
            // user may be typing there), and its Open button then finds no file and stays open.
            // The focus goes wherever the window manager's activation leaves it, so it is taken
            // off the field first.
            if (QWidget* focused = fileDialog->focusWidget())
                focused->clearFocus();
            fileDialog->selectFile(*answer.path);
        } else {
            record.answered = false;
            record.problem = QStringLiteral("the dialog is no file dialog");
        }
    }
    QAbstractButton* target = nullptr;
    if (!answer.button.isEmpty()) {
        const auto found = std::find_if(buttons.begin(), buttons.end(), [&answer](QAbstractButton* button) {
            return withoutMnemonics(button->text()) == answer.button;
        });
        if (found != buttons.end()) {
            target = *found;
        } else {
            record.answered = false;
            record.problem =
                QStringLiteral("no button \"%1\" among \"%2\"").arg(answer.button, record.buttons.join("\", \""));
        }
    }
    // The answer is given from an event of its own, once this timer call has returned: whatever
    // the dialog's code opens next (another modal dialog) is then seen by the next poll.
    const bool answered = record.answered;
    QPointer<QAbstractButton> button(target);
    QTimer::singleShot(0, dialog, [dialog, button, fileDialog, answered] {
        if (answered && button)
            button->click();
        else if (answered && fileDialog)
            static_cast<QDialog*>(fileDialog)->accept(); // QFileDialog keeps its override protected
        else
            close(dialog);
    });
    // A message box closes on any of its buttons and an accept or reject closes a dialog; a
    // button of another dialog may well leave it open (an "Apply"), so that one is not watched.
    if (answered && (box || !target))
        m_answered.push_back({dialog, std::chrono::steady_clock::now() + m_timeout, m_records.size()});
    finish(std::move(record));
}

void ModalDriver::watchAnswered()
{
    const auto now = std::chrono::steady_clock::now();
    for (auto it = m_answered.begin(); it != m_answered.end();) {
        QWidget* dialog = it->dialog;
        if (!dialog || !dialog->isVisible()) {
            it = m_answered.erase(it);
            continue;
        }
        if (now < it->deadline) {
            ++it;
            continue;
        }
        // The answer did not close it: the test learns so, and the dialog is closed for it.
        ModalRecord& record = m_records[it->record];
        record.answered = false;
        record.problem = QStringLiteral("the dialog stayed open %1 ms after its answer").arg(m_timeout.count());
        m_allAnswered = false;
        it = m_answered.erase(it);
        if (auto* modal = qobject_cast<QDialog*>(dialog))
            modal->done(QDialog::Rejected); // past an accept() or reject() that refuses
        else
            dialog->close();
    }
}

void ModalDriver::finish(ModalRecord record)
{
    m_allAnswered = m_allAnswered && record.answered;
    m_records.push_back(std::move(record));
    if (m_onHandled)
        m_onHandled(m_records.back());
    if (m_answers.empty()) {
        if (m_answered.empty())
            m_timer.stop();
        if (m_quitWait)
            m_quitWait();
    }
}

} // namespace zv::test
