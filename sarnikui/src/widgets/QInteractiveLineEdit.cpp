#include "sarnikui/widgets/QInteractiveLineEdit.h"

namespace zv::sarnikui {

QInteractiveLineEdit::QInteractiveLineEdit(QWidget* parent) : QLineEdit(parent) {}

void QInteractiveLineEdit::mousePressEvent(QMouseEvent* /*event*/)
{
    emit clicked();
}

} // namespace zv::sarnikui
