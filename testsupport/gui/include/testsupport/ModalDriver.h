#pragma once

// Answers the modal dialogs of the code under test the way a user would: it watches the GUI
// thread's event loop (a timer, no sleeping) for the next modal QMessageBox, QDialog or
// QFileDialog, records what it shows, then clicks a named button, ticks a check box or enters a
// path. An answer may be bound to a message box by its text: other modal dialogs, a progress
// dialog that comes first or shows above the box, are then left alone. The product keeps its
// exec() and Qt's static dialogs.
//
// Lives on the GUI thread. Queue the answers first, then let the dialogs come: from the same
// thread (exec() runs the driver's timer in its own loop) or from a worker (waitUntilDone runs
// the loop). An answer whose dialog does not show within the time-out is dropped and recorded
// as failed; a dialog that cannot be answered as asked, or that its answer left open, is closed
// (rejected), so that no test hangs.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace zv::test {

/// What the driver saw of one dialog, and whether it could answer it.
struct ModalRecord
{
    QString className; // "QMessageBox", "QFileDialog", ... (the most derived class)
    QString windowTitle;
    QString text; // message boxes: main, informative and detailed text
    QString informativeText;
    QString detailedText;
    int icon = 0;          // QMessageBox::Icon
    QStringList buttons;   // button texts without mnemonics, in the order of the dialog's buttons
    QString defaultButton; // text of the message box's default button; empty when none is set
    QString checkBoxText;  // the message box's check box; empty when it has none
    Qt::WindowFlags windowFlags;
    Qt::WindowModality modality = Qt::NonModal;
    bool answered = false; // the answer was given as asked
    QString problem;       // why not, otherwise empty
};

/// How to answer one dialog.
struct ModalAnswer
{
    /// Text of the button to click, mnemonics ignored ("OK", "Yes", a custom label). Empty: a
    /// file dialog is accepted, any other dialog rejected.
    QString button;
    /// Ticks (true) or clears (false) the message box's check box before the click.
    std::optional<bool> checkBox;
    /// Selected in a file dialog before it is accepted.
    std::optional<QString> path;
    /// Sees the dialog before it is answered (to grab a picture of it, say).
    std::function<void(QWidget*)> inspect;
};

class ModalDriver : public QObject
{
public:
    explicit ModalDriver(std::chrono::milliseconds timeout = std::chrono::seconds(30), QObject* parent = nullptr);
    ~ModalDriver() override;

    /// Answers the next modal dialog that shows and was not answered before.
    void answerNext(ModalAnswer answer);
    /// Answers the next modal message box whose main text is `text`, wherever it sits among the
    /// open modal dialogs; any other modal dialog (a progress dialog shown meanwhile) is left alone.
    void answerBox(const QString& text, ModalAnswer answer);
    /// Runs this thread's events until every queued answer was given or dropped; true when all
    /// of them were given as asked.
    bool waitUntilDone();
    /// Whether answers are still waiting for their dialog.
    bool pending() const { return !m_answers.empty(); }
    const std::vector<ModalRecord>& records() const { return m_records; }
    /// Called (on the GUI thread) after each dialog was handled or an answer dropped.
    void onHandled(std::function<void(const ModalRecord&)> callback) { m_onHandled = std::move(callback); }

private:
    struct Queued
    {
        ModalAnswer answer;
        std::chrono::steady_clock::time_point deadline;
        QString text; // the message box's text; empty: whichever modal dialog is on top
    };

    // A dialog answered, watched until it closes: one still open a time-out later is closed.
    struct Answered
    {
        QPointer<QWidget> dialog;
        std::chrono::steady_clock::time_point deadline;
        std::size_t record;
    };
    void poll();
    QWidget* dialogFor(const QString& text) const;
    void watchAnswered();
    void handle(QWidget* dialog, const ModalAnswer& answer);
    void finish(ModalRecord record);

    std::chrono::milliseconds m_timeout;
    QTimer m_timer;
    std::deque<Queued> m_answers;
    std::vector<QPointer<QWidget>> m_handled;
    std::vector<Answered> m_answered;
    std::vector<ModalRecord> m_records;
    bool m_allAnswered = true;
    std::function<void(const ModalRecord&)> m_onHandled;
    std::function<void()> m_quitWait;
};

} // namespace zv::test
