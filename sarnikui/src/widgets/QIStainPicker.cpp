#include "sarnikui/widgets/QIStainPicker.h"

#include "sarnikui/widgets/QColorPicker.h"
#include "sarnikui/widgets/QInteractiveLineEdit.h"

#include <QToolButton>

#include <cmath>

namespace zv::sarnikui {

namespace {

const char* const NORMAL_TEXT = "black";
const char* const GREY_TEXT = "#73787b";
const char* const LIST_HIDDEN_TEXT = "#b3b8bb";

StainColor stainColorOf(const QColor& colour)
{
    return StainColor(colour.name().toStdString());
}

} // namespace

QIStainPicker::QIStainPicker(int id, bool locked, QWidget* parent)
    : QWidget(parent), m_id(id), m_locked(locked), m_pie(new QPieButton(Empty, Qt::black, this)),
      m_colorPicker(new QColorPicker(this)), m_nameEdit(new QInteractiveLineEdit(this)),
      m_showHideButton(new QToolButton(this)), m_deleteButton(new QToolButton(this)),
      m_infoButton(new QToolButton(this)), m_showingIcon(QStringLiteral(":/gfx/QIStainPicker/showing")),
      m_hiddenIcon(QStringLiteral(":/gfx/QIStainPicker/hidden"))
{
    m_nameEdit->setObjectName(QStringLiteral("StainNameEdit"));
    m_nameEdit->setAlignment(Qt::AlignCenter);
    m_nameEdit->setReadOnly(true);
    m_deleteButton->setIcon(QIcon(QStringLiteral(":/gfx/QIStainPicker/trash")));
    m_infoButton->setIcon(QIcon(QStringLiteral(":/gfx/information")));
    m_showHideButton->setIcon(m_showingIcon);
    setDefault();
    if (m_locked)
        applyLockedLook();
    connect(m_pie, &QPieButton::pressed, this, &QIStainPicker::buttonPressed);
    connect(m_pie, &QPieButton::doubleClick, this, &QIStainPicker::chooseColor);
    connect(m_colorPicker, &QColorPicker::colorSelected, this, &QIStainPicker::colorSelected);
    connect(m_nameEdit, &QLineEdit::returnPressed, this, &QIStainPicker::labelSet);
    connect(m_nameEdit, &QLineEdit::textChanged, this, &QIStainPicker::labelChanged);
    connect(m_nameEdit, &QInteractiveLineEdit::clicked, this, &QIStainPicker::labelClick);
    connect(m_infoButton, &QToolButton::clicked, this, &QIStainPicker::openInfoDialog);
    connect(m_deleteButton, &QToolButton::clicked, this, &QIStainPicker::deletePressed);
    connect(m_showHideButton, &QToolButton::clicked, this, &QIStainPicker::hidePressed);
    connect(this, &QIStainPicker::abordChoosing, this, &QIStainPicker::abordChooseColor);
    setStyleSheet(styleSheet() + " QToolButton { background-color: transparent; border: transparent; }"
                  + " QToolButton:hover { border: 1px solid gray; border-radius: 3px; }"
                  + " QToolButton:pressed { background-color: rgba(0, 0, 0, 40); }");
}

QIStainPicker::~QIStainPicker() = default;

bool QIStainPicker::isEmpty() const
{
    return m_pie->status() == Empty;
}

bool QIStainPicker::isSelected() const
{
    return m_pie->status() == Selected;
}

QPBStatus QIStainPicker::status() const
{
    return m_pie->status();
}

StainColor QIStainPicker::color() const
{
    return stainColorOf(m_pie->color());
}

void QIStainPicker::setNameStyle(const char* textColour)
{
    m_nameEdit->setStyleSheet(QStringLiteral("QLineEdit::read-only{ background-color: #c4d9e6; color:%1;}")
                                  .arg(QString::fromLatin1(textColour)));
}

void QIStainPicker::showToolButtons(bool show)
{
    for (QToolButton* button : {m_showHideButton, m_deleteButton, m_infoButton})
        button->setVisible(show);
}

void QIStainPicker::stopStainProcessing()
{
    if (m_creationPending) {
        emit stopStainToProcess();
        m_creationPending = false;
    }
}

void QIStainPicker::applyLockedLook()
{
    m_pie->setStatus(Hidden);
    for (QWidget* child : {static_cast<QWidget*>(m_pie), static_cast<QWidget*>(m_deleteButton),
                           static_cast<QWidget*>(m_infoButton), static_cast<QWidget*>(m_colorPicker)})
        child->setEnabled(false);
    m_showHideButton->setIcon(m_hiddenIcon);
    m_showHideButton->setEnabled(false);
    m_nameEdit->setEnabled(false);
    m_nameEdit->setReadOnly(true);
    m_nameEdit->clearFocus();
    setNameStyle(GREY_TEXT);
    update();
}

void QIStainPicker::setDefault()
{
    stopStainProcessing();
    m_nameEdit->setEnabled(false);
    m_nameEdit->setReadOnly(true);
    m_nameEdit->clear();
    m_pie->setStatus(Empty);
    m_pie->setColor(Qt::black);
    m_stainHidden = false;
    m_showHideButton->setIcon(m_showingIcon);
    m_colorPicker->hide();
    showToolButtons(false);
    updateLayout();
}

void QIStainPicker::buttonPressed(QPBStatus status)
{
    stopStainProcessing();
    switch (status) {
    case Empty:
        m_colorPicker->show();
        updateLayout();
        m_nameEdit->setEnabled(true);
        m_nameEdit->setFocus(Qt::OtherFocusReason);
        m_nameEdit->setReadOnly(false);
        break;
    case Defined:
        m_pie->setStatus(Selected);
        m_nameEdit->setEnabled(true);
        m_nameEdit->setReadOnly(false);
        emit deselectPickers(m_id);
        break;
    case Selected:
    case Hidden:
        break;
    }
}

void QIStainPicker::chooseColor()
{
    showToolButtons(false);
    m_colorPicker->show();
    updateLayout();
}

void QIStainPicker::colorSelected(QColor color)
{
    const QPBStatus status = m_pie->status();
    if (status == Empty) {
        emit newStainToProcess(m_id, m_nameEdit->text(), color);
        m_creationPending = true;
    } else if (status == Selected && m_creationPending) {
        emit newStainToProcess(m_id, m_nameEdit->text(), color);
    } else {
        emit colorSet(m_id, stainColorOf(color));
    }
    m_pie->setColor(color);
    if (m_stainHidden) {
        m_pie->setStatus(Hidden);
    } else {
        m_pie->setStatus(Selected);
        m_nameEdit->setEnabled(true);
        m_nameEdit->setReadOnly(false);
    }
    m_pie->setFocus();
    m_colorPicker->hide();
    showToolButtons(true);
    updateLayout();
}

void QIStainPicker::abordChooseColor(int id)
{
    if (id != m_id)
        return;
    m_colorPicker->hide();
    if (m_pie->status() != Empty) {
        showToolButtons(true);
    } else {
        m_nameEdit->setEnabled(false);
        m_nameEdit->setReadOnly(true);
    }
    updateLayout();
}

void QIStainPicker::leaveEvent(QEvent* event)
{
    if (m_colorPicker->isVisible())
        emit abordChoosing(m_id);
    QWidget::leaveEvent(event);
}

void QIStainPicker::labelClick()
{
    stopStainProcessing();
    if (m_pie->status() == Defined) {
        m_pie->setStatus(Selected);
        m_nameEdit->setEnabled(true);
        m_nameEdit->setReadOnly(false);
        emit deselectPickers(m_id);
    }
}

void QIStainPicker::labelSet()
{
    m_nameEdit->clearFocus();
    m_nameEdit->setReadOnly(false);
    m_nameEdit->setEnabled(true);
}

void QIStainPicker::labelChanged(QString text)
{
    emit nameSet(m_id, text);
}

void QIStainPicker::hidePressed()
{
    switch (m_pie->status()) {
    case Defined:
    case Selected:
        m_stainHidden = true;
        emit showRequest(m_id, false);
        m_pie->setStatus(Hidden);
        m_showHideButton->setIcon(m_hiddenIcon);
        m_nameEdit->setEnabled(false);
        m_nameEdit->setReadOnly(true);
        m_nameEdit->clearFocus();
        setNameStyle(GREY_TEXT);
        break;
    case Hidden:
        m_stainHidden = false;
        emit showRequest(m_id, true);
        m_pie->setStatus(Selected);
        emit deselectPickers(m_id);
        m_showHideButton->setIcon(m_showingIcon);
        setNameStyle(NORMAL_TEXT);
        break;
    case Empty:
        break;
    }
}

void QIStainPicker::deletePressed()
{
    stopStainProcessing();
    m_pie->setStatus(Empty);
    setDefault();
    emit deleteRequest(m_id);
}

void QIStainPicker::openInfoDialog()
{
    emit requestStainInfo(m_id);
}

void QIStainPicker::setSelected(int id)
{
    if (id != m_id)
        return;
    m_pie->setStatus(m_stainHidden ? Hidden : Selected);
    m_nameEdit->setEnabled(true);
    m_nameEdit->setReadOnly(false);
    update();
    if (m_locked)
        applyLockedLook();
}

void QIStainPicker::setUnselected(int id)
{
    if (id != m_id)
        return;
    m_pie->setStatus(m_stainHidden ? Hidden : Defined);
    m_nameEdit->setEnabled(true);
    m_nameEdit->setReadOnly(true);
    update();
    if (m_locked)
        applyLockedLook();
}

void QIStainPicker::resetIfId(int id)
{
    if (id != m_id)
        return;
    setDefault();
    if (m_locked)
        applyLockedLook();
}

void QIStainPicker::endStainCreation(int id, bool keep)
{
    if (!m_creationPending)
        return;
    m_creationPending = false;
    if (keep) {
        setSelected(id);
    } else {
        m_pie->setStatus(Empty);
        setDefault();
        emit deleteRequest(m_id);
    }
}

void QIStainPicker::onStainsChanged(QList<Stainwise> stains)
{
    if (stains.isEmpty()) {
        stopStainProcessing();
        m_pie->setStatus(Empty);
        setDefault();
        if (m_locked)
            applyLockedLook();
        return;
    }
    bool found = false;
    for (const Stainwise& stain : stains) {
        if (stain.id != m_id)
            continue;
        found = true;
        m_pie->setColor(QColor(stain.color.r, stain.color.g, stain.color.b));
        m_stainHidden = !stain.isVisible;
        // The picker's own name edit echoes the text as a rename request only when it differs.
        if (m_nameEdit->text() != QString::fromStdString(stain.name))
            m_nameEdit->setText(QString::fromStdString(stain.name));
        if (m_stainHidden) {
            m_nameEdit->setReadOnly(true);
            m_pie->setStatus(Hidden);
            m_showHideButton->setIcon(m_hiddenIcon);
            setNameStyle(LIST_HIDDEN_TEXT);
        } else {
            if (m_pie->status() == Selected)
                setSelected(m_id);
            else
                setUnselected(m_id);
            m_showHideButton->setIcon(m_showingIcon);
            setNameStyle(NORMAL_TEXT);
        }
        m_colorPicker->hide();
        showToolButtons(true);
        if (m_locked)
            applyLockedLook();
    }
    if (!found)
        resetIfId(m_id);
}

void QIStainPicker::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateLayout();
}

void QIStainPicker::updateLayout()
{
    const double w = width();
    const double h = height();
    const double top = (m_colorPicker->isVisible() ? m_nameTopChoosing : m_nameTop) * h;
    m_nameEdit->setGeometry(static_cast<int>((0.5 - 0.5 * m_nameWidth) * w), static_cast<int>(top),
                            static_cast<int>(m_nameWidth * w), static_cast<int>(m_nameHeight * h));
    const int pointSize = m_nameEdit->font().pointSize();
    if (m_nameEdit->height() - 5 < pointSize)
        m_nameEdit->setGeometry(m_nameEdit->x(), m_nameEdit->y(), m_nameEdit->width(), pointSize + 5);
    m_pie->setGeometry(static_cast<int>(w / 2 - m_pieRadius * h), static_cast<int>(m_pieCentreY * h - m_pieRadius * h),
                       static_cast<int>(2 * m_pieRadius * h), static_cast<int>(2 * m_pieRadius * h));
    m_colorPicker->setGeometry(static_cast<int>(w / 2 - m_pickerRadius * h),
                               static_cast<int>(m_pickerCentreY * h - m_pickerRadius * h),
                               static_cast<int>(2 * m_pickerRadius * h), static_cast<int>(2 * m_pickerRadius * h));
    const double s = m_buttonSize * w;
    const double p = (m_buttonSize + m_buttonGap) * w;
    const double x0 = w / 2 - 1.5 * m_buttonSize * w - m_buttonGap * w;
    const double y0 = m_buttonTop * h;
    QToolButton* buttons[] = {m_showHideButton, m_deleteButton, m_infoButton};
    for (int k = 0; k < 3; ++k) {
        const int left = static_cast<int>(std::lround(x0 + k * p));
        const int topEdge = static_cast<int>(std::lround(y0));
        const int right = static_cast<int>(std::lround(x0 + k * p + s));
        const int bottom = static_cast<int>(std::lround(y0 + s));
        buttons[k]->setGeometry(left, topEdge, right - left, bottom - topEdge);
    }
    for (QToolButton* button : buttons)
        button->setIconSize(m_showHideButton->size());
    update();
}

} // namespace zv::sarnikui
