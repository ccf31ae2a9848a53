#include "sarnikui/auxiliary/ZVProgressDialog.h"

#include <QPushButton>

namespace zv::sarnikui {

ZVProgressDialog::ZVProgressDialog(const QString& title, const QString& label, bool cancelable, int minimumDuration,
                                   bool modal, bool busy, QWidget* parent)
    : QProgressDialog(parent, Qt::WindowFlags())
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    setMinimumDuration(minimumDuration);
    setMaximum(busy ? 0 : 100);
    setModal(modal);
    setEnabled(true);
    updateContents(0, title, label, cancelable);
    show();
    raise();
    activateWindow();
}

void ZVProgressDialog::updateContents(int value, const QString& title, const QString& label, bool cancelable)
{
    setLabelText(label);
    setValue(value);
    setWindowTitle(title);
    // The dialog's only push button is its Cancel button.
    if (auto* cancel = findChild<QPushButton*>()) {
        cancel->setVisible(cancelable);
        cancel->setEnabled(cancelable);
    }
}

void ZVProgressDialog::setLabelAndValue(int value, const QString& label)
{
    setLabelText(label);
    setValue(value);
}

} // namespace zv::sarnikui
