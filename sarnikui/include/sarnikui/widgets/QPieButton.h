#pragma once

// The round colour button of the stain pickers and the colour choosing button: one pie sector per
// colour, drawn according to its status. Its ring and plus sign take the outline colour, dark by
// default; a dark panel's style sheet gives a light one (qproperty-outlineColor). GUI thread only.

#include <QColor>
#include <QDebug>
#include <QMetaType>
#include <QWidget>

#include <vector>

namespace zv::sarnikui {

/// The look of a pie button.
enum QPBStatus : int
{
    Empty = 0,    ///< no stain: thin ring with a plus sign, in the outline colour
    Defined = 1,  ///< colour sectors inside a ring in the outline colour
    Selected = 2, ///< as Defined, with a white outer ring
    Hidden = 3,   ///< colour arcs only
};

/// The status has no debug output (it would otherwise print as its integer); data streams carry
/// it as its integer.
QDebug operator<<(QDebug debug, QPBStatus status) = delete;

class QPieButton : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QColor outlineColor READ outlineColor WRITE setOutlineColor)

public:
    QPieButton(QPBStatus status, QColor color, QWidget* parent = nullptr);

    /// The single sector becomes colour.
    void setColor(QColor color);
    void setStatus(QPBStatus status);
    QPBStatus status() const { return m_status; }
    QColor color() const { return m_color; }
    const std::vector<QColor>& colors() const { return m_colors; }
    void addColor(QColor color);
    void addColor(QPBStatus status, QColor color);
    void removeColor(QColor color);
    QColor outlineColor() const { return m_outline; }
    void setOutlineColor(const QColor& color);

signals:
    void pressed(QPBStatus status);
    void doubleClick();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QPBStatus m_status;
    std::vector<QColor> m_colors;
    QColor m_color;
    QColor m_outline;
};

} // namespace zv::sarnikui

Q_DECLARE_METATYPE(zv::sarnikui::QPBStatus)
