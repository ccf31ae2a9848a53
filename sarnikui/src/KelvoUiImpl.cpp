#include "sarnikui/KelvoUiImpl.h"

#include "sarnikui/widgets/QUpdateDialog.h"

#include <QMessageBox>

#include <memory>

namespace zv {

bool KelvoUiImpl::showUpdateDialog(const std::string& newVersion, const std::string& message)
{
    auto dialog = std::make_unique<QUpdateDialog>(QString::fromStdString(newVersion), QString::fromStdString(message));
    return dialog->exec() == QDialog::Accepted;
}

void KelvoUiImpl::showUserNotification(const std::string& title, const std::string& message)
{
    QMessageBox box(QMessageBox::Information, QString::fromStdString(title), QString::fromStdString(message),
                    QMessageBox::Ok);
    // The text comes from outside the application: never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace zv
