#include "sarnikui/widgets/QRIBackgroundAddDialog.h"

#include <QDoubleValidator>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>

namespace zv::sarnikui {
namespace {

constexpr Qt::WindowFlags WARNING_FLAGS =
    Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint;

int runWarning(QMessageBox& box)
{
    box.setWindowFlags(WARNING_FLAGS);
    box.setIcon(QMessageBox::Warning);
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    box.raise();
    box.activateWindow();
    return box.exec();
}

} // namespace

QRIBackgroundAddDialog::QRIBackgroundAddDialog(QWidget* parent) : QDialog(parent)
{
    setWindowFlags(Qt::FramelessWindowHint);
    setObjectName("RISettings");
    setWindowTitle(tr("New Mounting Medium"));
    resize(276, 90);

    auto place = [this](QWidget* widget, const char* name, const QRect& geometry) {
        widget->setObjectName(name);
        widget->setGeometry(geometry);
    };
    place(new QLabel(tr("RI value:"), this), "labelValue", QRect(23, 10, 76, 21));
    place(new QLabel(tr("RI name:"), this), "labelName", QRect(110, 10, 76, 21));
    m_lineEditValue = new QLineEdit(this);
    place(m_lineEditValue, "lineEditValue", QRect(23, 30, 71, 20));
    place(new QLabel(tr(":"), this), "labelName_2", QRect(100, 30, 16, 21));
    m_lineEditName = new QLineEdit(this);
    place(m_lineEditName, "lineEditName", QRect(110, 30, 151, 20));
    auto* add = new QPushButton(tr("Add"), this);
    place(add, "pbAdd", QRect(185, 53, 81, 31));
    auto* exit = new QToolButton(this);
    exit->setText(tr("..."));
    place(exit, "tbExit", QRect(255, -2, 25, 19));
    QMetaObject::connectSlotsByName(this);

    exit->setIcon(QIcon(":/gfx/exit"));
    m_lineEditValue->setObjectName("RILineEdit");
    m_lineEditName->setObjectName("RILineEdit");
    auto* validator = new QDoubleValidator(1.0, 2.5, 4, m_lineEditValue);
    validator->setLocale(QLocale::c());
    m_lineEditValue->setValidator(validator);
}

QRIBackgroundAddDialog::~QRIBackgroundAddDialog() = default;

float QRIBackgroundAddDialog::enteredMedium(QString& name) const
{
    name = m_name;
    return m_ri;
}

QString QRIBackgroundAddDialog::customerAreaUrl()
{
    return QSettings()
        .value(QStringLiteral("sarnikui/customerAreaUrl"), QStringLiteral("https://support.example.com/customer-area"))
        .toString();
}

void QRIBackgroundAddDialog::on_pbAdd_clicked()
{
    bool converted = false;
    float value = m_lineEditValue->text().toFloat(&converted);
    if (!converted)
        value = 0.0f;
    const auto accept = [this, value] {
        m_name = m_lineEditName->text();
        m_ri = value;
        QDialog::accept();
    };
    if (value >= 1.3f && value <= 1.7f) {
        accept();
        return;
    }
    if (value < 1.0f || value > 2.5f) {
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.setText(tr("RI is out of 3D Morvane range (1.0 - 2.5)") + "\n" + tr("Please check your value?"));
        runWarning(box);
        return;
    }
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setTextFormat(Qt::RichText);
    box.setText(tr("RI is out of typical range (1.3 - 1.7)") + "<br></br>" + tr("Please read the ")
                + QStringLiteral("<a href=\"%1\">%2</a>").arg(customerAreaUrl().toHtmlEscaped(), tr("customer area"))
                + "." + "<br></br><br></br>" + tr("Are you sure that you want to add it?"));
    if (runWarning(box) == QMessageBox::Yes)
        accept();
}

void QRIBackgroundAddDialog::on_tbExit_clicked()
{
    reject();
}

} // namespace zv::sarnikui
