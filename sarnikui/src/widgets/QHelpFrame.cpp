#include "sarnikui/widgets/QHelpFrame.h"

#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QToolButton>

namespace zv::sarnikui {

namespace {

QPixmap picture(const char* resource)
{
    return QPixmap::fromImage(QImage(QString::fromLatin1(resource)));
}

} // namespace

QHelpFrame::QHelpFrame(int rows, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), m_closeButton(nullptr), m_rows(rows)
{
    setObjectName(QStringLiteral("HelpFrame"));
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::All, QPalette::Window, QColor(51, 65, 71));
    setPalette(background);
    for (int row = 0; row < rows; ++row) {
        auto* mouse = new QLabel(this);
        mouse->setScaledContents(true);
        auto* modifier = new QLabel(this);
        modifier->setScaledContents(true);
        auto* text = new QLabel(this);
        text->setFont(QFont(QStringLiteral("Ubuntu"), 14));
        text->setStyleSheet(QStringLiteral("QLabel {font-family: Ubuntu; color:rgb(104,166,47);}"));
        m_mouseLabels.append(mouse);
        m_modifierLabels.append(modifier);
        m_textLabels.append(text);
    }
    m_closeButton = new QToolButton(this);
    m_closeButton->setIcon(QIcon(QStringLiteral(":/gfx/exit")));
    connect(m_closeButton, &QToolButton::clicked, this, &QHelpFrame::closing);
}

void QHelpFrame::setEntry(int row, int type, const QString& text)
{
    QLabel* label = m_textLabels.at(row);
    label->setText(text);
    const int advance = QFontMetrics(label->font()).horizontalAdvance(text);
    if (advance + 10 > m_textWidth)
        m_textWidth = advance + 10;
    const char* mouse = nullptr;
    const char* modifier = nullptr;
    switch (type) {
    case 0:
        mouse = ":/gfx/MouseLeft";
        break;
    case 1:
        mouse = ":/gfx/MouseRight";
        break;
    case 2:
        mouse = ":/gfx/MouseWheel";
        break;
    case 3:
        mouse = ":/gfx/MouseLeft", modifier = ":/gfx/Ctrl";
        break;
    case 4:
        mouse = ":/gfx/MouseLeft", modifier = ":/gfx/Shift";
        break;
    case 5:
        mouse = ":/gfx/MouseRight", modifier = ":/gfx/Ctrl";
        break;
    case 6:
        mouse = ":/gfx/MouseRight", modifier = ":/gfx/Shift";
        break;
    default:
        return;
    }
    m_mouseLabels.at(row)->setPixmap(picture(mouse));
    if (modifier)
        m_modifierLabels.at(row)->setPixmap(picture(modifier));
}

void QHelpFrame::layoutRows()
{
    const int w = width();
    const int h = height();
    if (m_rows >= 1) {
        const int rowHeight = static_cast<int>(static_cast<float>(h - 8) / static_cast<float>(m_rows));
        for (int row = 0; row < m_rows; ++row) {
            const int y = 4 + row * rowHeight;
            m_modifierLabels.at(row)->setGeometry(6, y, 64, rowHeight);
            m_mouseLabels.at(row)->setGeometry(70, y, 64, rowHeight);
            m_textLabels.at(row)->setGeometry(134, y, w - 140, rowHeight);
        }
    }
    m_closeButton->setGeometry(w - 18, 0, 18, 18);
    update();
}

} // namespace zv::sarnikui
