#pragma once

// The frameless progress dialog of the acquisition window, with a use count so that several
// holders of one kind of long operation share one dialog (UserFeedback keeps one per Type).
//
// GUI thread only. Deletes itself when closed.

#include <QObject>
#include <QProgressDialog>
#include <QString>

class QWidget;

namespace zv::sarnikui {

class ZVProgressDialog : public QProgressDialog
{
    Q_OBJECT

public:
    /// The kinds of long operation, each with at most one dialog at a time.
    enum Type
    {
        FirmwareUpdate = 0,
        PendingFrames = 1,
        Calibration = 2,
        CalibrationCheck = 3,
        Saving = 4,
        Aborting = 5,
    };
    Q_ENUM(Type)

    /// Shows itself at once. busy gives an indeterminate bar (maximum 0), else 0 to 100.
    ZVProgressDialog(const QString& title, const QString& label, bool cancelable, int minimumDuration, bool modal,
                     bool busy, QWidget* parent = nullptr);

    /// Label, value and title; the Cancel button is shown and enabled only when cancelable.
    void updateContents(int value, const QString& title, const QString& label, bool cancelable);
    void setLabelAndValue(int value, const QString& label);

    int useCount() const { return m_useCount; }
    void increaseUseCount() { ++m_useCount; }
    /// The count after lowering it.
    int decreaseUseCount() { return --m_useCount; }

private:
    int m_useCount = 1;
};

} // namespace zv::sarnikui
