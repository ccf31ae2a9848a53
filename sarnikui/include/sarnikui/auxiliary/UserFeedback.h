#pragma once

// The acquisition window's one place for talking to the user: one shared progress dialog per
// kind of long operation, the user-facing errors (ZVError) as message boxes whose icon follows
// the error's kind and whose buttons follow its allowed actions, and plain message boxes.
//
// A cancelled progress dialog calls progressAbort(const ZVProgressDialog::Type&) on the parent
// given to the constructor (the main window), by name. While an error box is open, progress
// calls other than hideProgress are ignored, so that progress arriving behind a failure does not
// reopen dialogs over it.
//
// GUI thread only. The boxes run nested event loops (exec).

#include "sarnikui/auxiliary/ZVProgressDialog.h"

#include <zvtools/ZVError.h>

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <vector>

namespace zv::sarnikui {

class UserFeedback : public QObject
{
    Q_OBJECT

public:
    explicit UserFeedback(QObject* parent);
    ~UserFeedback() override;

    /// A further call for an open type only raises its use count (title and label stay).
    void showProgress(ZVProgressDialog::Type type, const QString& title, const QString& label, bool cancelable,
                      int minimumDuration, bool modal, bool busy);
    /// Lowers the use count; at 0 the dialog is hidden and forgotten.
    void hideProgress(ZVProgressDialog::Type type);
    void setProgressValue(ZVProgressDialog::Type type, int value);
    void updateProgress(ZVProgressDialog::Type type, int value, const QString& title, const QString& label,
                        bool cancelable);

    /// Closes every progress dialog, then asks; the answer is one of the error's actions.
    ZVError::Action showError(const ZVError& error);
    /// The pressed standard button.
    int showMessageBox(QMessageBox::Icon icon, const QString& text, const QString& informative, const QString& detailed,
                       const std::vector<QMessageBox::StandardButton>& buttons,
                       QMessageBox::StandardButton defaultButton);
    int showWarning(const QString& text, const QString& informative, const QString& detailed,
                    QMessageBox::StandardButton button);

    /// The open dialog of the type, or null.
    ZVProgressDialog* progressDialog(ZVProgressDialog::Type type) const;

private:
    QObject* m_parent;
    // Guarded: a dialog deletes itself when it is closed.
    std::map<ZVProgressDialog::Type, QPointer<ZVProgressDialog>> m_dialogs;
    bool m_errorShown = false;
};

} // namespace zv::sarnikui
