#include "RangePage.h"

#include "ui_RangePage.h"

namespace zv::export_core::gui {

RangePage::RangePage(QWidget* parent, const QString& itemName)
    : QWizardPage(parent), m_form(std::make_unique<::Ui::RangePage>()), m_itemName(itemName)
{
    m_form->setupUi(this);
    setTitle(QStringLiteral("Select the %1(s) to export.").arg(m_itemName));
    connect(m_form->grpRadio, &QButtonGroup::idClicked, this, &RangePage::updateRangeEnabled);
    // From never passes To: each bounds the other while the user edits.
    QSpinBox* from = m_form->spinFrom;
    QSpinBox* to = m_form->spinTo;
    connect(from, &QSpinBox::valueChanged, [to](int value) { to->setMinimum(value); });
    connect(to, &QSpinBox::valueChanged, [from](int value) { from->setMaximum(value); });
}

RangePage::~RangePage() = default;

void RangePage::initializePage()
{
    if (!hasStride()) {
        m_form->lblStride->hide();
        m_form->spinStride->hide();
    }
    m_form->btnCurrent->setText(QStringLiteral("Current %2 (%1)").arg(currentItem()).arg(m_itemName));
    m_form->btnAll->setText(QStringLiteral("All %1s").arg(m_itemName));
    switch (rangeMode()) {
    case 0:
        m_form->btnCurrent->setChecked(true);
        break;
    case 2:
        m_form->btnRange->setChecked(true);
        break;
    default:
        m_form->btnAll->setChecked(true);
        break;
    }
    const int first = firstItem();
    const int last = lastItem();
    m_form->lblFrom->setText(QStringLiteral("From (min %1)").arg(first));
    m_form->lblTo->setText(QStringLiteral("To (max %1)").arg(last));
    m_form->lblStride->setText(QStringLiteral("Stride (max %1)").arg(last - first));
    m_form->spinFrom->setRange(first, last);
    m_form->spinTo->setRange(first, last);
    // A single item leaves 1 as the only stride.
    m_form->spinStride->setRange(1, last - first);
    m_form->spinFrom->setValue(first);
    m_form->spinTo->setValue(last);
    m_form->spinStride->setValue(initialStride());
    updateRangeEnabled();
}

bool RangePage::validatePage()
{
    if (m_form->btnCurrent->isChecked())
        return selectCurrent();
    if (m_form->btnAll->isChecked())
        return selectAll();
    if (m_form->btnRange->isChecked())
        return selectRange(m_form->spinFrom->value(), m_form->spinTo->value(), m_form->spinStride->value());
    return false;
}

void RangePage::updateRangeEnabled()
{
    const bool range = m_form->btnRange->isChecked();
    m_form->spinFrom->setEnabled(range);
    m_form->spinTo->setEnabled(range);
    m_form->spinStride->setEnabled(range);
}

} // namespace zv::export_core::gui
