#include "sarnikui/widgets/MountingMediumInputForm.h"

#include "sarnikui/widgets/QRIBackgroundAddDialog.h"

#include <definitions/acquisition/MountingMediumEnumerator.h>

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {

const QString LAST_NAMED_RI = QStringLiteral("CustomBackgroundRI/lastNamedRI");
constexpr Qt::WindowFlags ON_TOP_FRAMELESS = Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;

QVariantList itemData(const QComboBox* comboBox)
{
    return comboBox->currentData(Qt::UserRole).toList();
}

} // namespace

MountingMediumInputForm::MountingMediumInputForm(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(tr("Form"));
    resize(218, 122);
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName("verticalLayout_2");
    outer->setContentsMargins(0, 0, 0, 0);
    m_groupBox = new QGroupBox(tr("Mounting Medium:"), this);
    m_groupBox->setObjectName("groupBox");
    outer->addWidget(m_groupBox);
    auto* inner = new QVBoxLayout(m_groupBox);
    inner->setObjectName("verticalLayout");
    m_comboBox = new QComboBox(m_groupBox);
    m_comboBox->setObjectName("comboBox");
    inner->addWidget(m_comboBox);
    auto* buttons = new QHBoxLayout();
    buttons->setObjectName("horizontalLayout");
    inner->addLayout(buttons);
    m_pbAdd = new QPushButton(tr("New"), m_groupBox);
    m_pbAdd->setObjectName("pbAdd");
    buttons->addWidget(m_pbAdd);
    m_pbRemove = new QPushButton(tr("Delete"), m_groupBox);
    m_pbRemove->setObjectName("pbRemove");
    buttons->addWidget(m_pbRemove);
    QMetaObject::connectSlotsByName(this);
    m_comboBox->setObjectName("RIComboBox");
}

MountingMediumInputForm::~MountingMediumInputForm() = default;

void MountingMediumInputForm::init()
{
    fillList();
    connect(m_comboBox, &QComboBox::currentIndexChanged, this, &MountingMediumInputForm::onSelectionChange);
}

QString MountingMediumInputForm::currentName() const
{
    const QVariantList data = itemData(m_comboBox);
    return data.size() < 2 ? QString() : data.at(0).toString();
}

double MountingMediumInputForm::currentRI() const
{
    const QVariantList data = itemData(m_comboBox);
    return data.size() < 2 ? 0.0 : data.at(1).toDouble();
}

void MountingMediumInputForm::fillList()
{
    m_comboBox->clear();
    const QMap<QString, double> mediums = zv::registeredMountingMediums();
    const QString lastName = QSettings().value(LAST_NAMED_RI, QStringLiteral("None")).toString();
    for (auto it = mediums.constBegin(); it != mediums.constEnd(); ++it) {
        m_comboBox->addItem(QStringLiteral("%1: %2").arg(QString::number(it.value(), 'f', 4), it.key()),
                            QVariantList{it.key(), it.value()});
        if (it.key() == lastName)
            m_comboBox->setCurrentIndex(m_comboBox->count() - 1);
    }
    updateRemoveButton();
}

void MountingMediumInputForm::updateRemoveButton()
{
    m_pbRemove->setEnabled(!zv::isDefaultMountingMedium(currentName()));
}

void MountingMediumInputForm::onSelectionChange(int /*index*/)
{
    if (itemData(m_comboBox).isEmpty())
        return;
    QSettings().setValue(LAST_NAMED_RI, currentName());
    updateRemoveButton();
}

void MountingMediumInputForm::on_pbAdd_clicked()
{
    for (;;) {
        QString name;
        float ri = 0.0f;
        {
            zv::sarnikui::QRIBackgroundAddDialog dialog;
            dialog.setWindowIcon(QIcon(":/logo.png"));
            dialog.setWindowFlags(ON_TOP_FRAMELESS);
            // Modal from its first show: exec() on a window that is visible already would leave
            // the rest of the application usable.
            dialog.setWindowModality(Qt::ApplicationModal);
            dialog.show();
            dialog.raise();
            dialog.activateWindow();
            if (dialog.exec() != QDialog::Accepted)
                return;
            ri = dialog.enteredMedium(name);
        }
        if (zv::canRegisterMountingMedium(name)) {
            zv::registerMountingMedium(name, static_cast<double>(ri));
            QSettings().setValue(LAST_NAMED_RI, name);
            fillList();
            repaint();
            return;
        }
        QMessageBox box(QMessageBox::Critical, tr("Bad mounting medium name"),
                        tr("\"%1\" already exists in the list. Please choose a different name").arg(name),
                        QMessageBox::Ok);
        // The name is the user's own text: never read as markup.
        box.setTextFormat(Qt::PlainText);
        box.setWindowFlags(ON_TOP_FRAMELESS);
        box.setWindowModality(Qt::ApplicationModal);
        box.show();
        box.raise();
        box.activateWindow();
        box.exec();
    }
}

void MountingMediumInputForm::on_pbRemove_clicked()
{
    QMessageBox box;
    box.setWindowFlags(ON_TOP_FRAMELESS | Qt::X11BypassWindowManagerHint);
    box.setIcon(QMessageBox::Warning);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setTextFormat(Qt::PlainText);
    box.setText(tr("Are you sure that you want to remove definitely \n\n%1 ?").arg(m_comboBox->currentText()));
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    box.raise();
    box.activateWindow();
    if (box.exec() != QMessageBox::Yes)
        return;
    zv::unregisterMountingMedium(currentName());
    fillList();
    m_comboBox->setCurrentIndex(0);
    repaint();
}
