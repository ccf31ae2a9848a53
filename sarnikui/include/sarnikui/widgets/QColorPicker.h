#pragma once

// The colour wheel of the stain pickers: a disc whose hue runs round the circle, white at the
// centre and darkening to black at the rim, sampled under the pointer while a button is held;
// releasing selects the sampled colour. The pointer is hidden (a blank override cursor) during
// the drag. GUI thread only.

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QWidget>

namespace zv::sarnikui {

class QColorPicker : public QWidget
{
    Q_OBJECT

public:
    explicit QColorPicker(QWidget* parent = nullptr);
    ~QColorPicker() override;

    /// The 399 x 399 disc, drawn once per process.
    static const QImage& discImage();

    QColor currentColor() const { return m_currentColor; }
    /// x below 0: no marker.
    QPointF cursorPoint() const { return m_cursorPoint; }
    double pickWidth() const { return m_pickWidth; }
    double pickHeight() const { return m_pickHeight; }

signals:
    void colorSelected(QColor color);

public slots:
    void setColor(QColor color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void sample(QPointF position);
    void restoreCursor();

    QImage m_image;
    double m_pickWidth = 0;
    double m_pickHeight = 0;
    QColor m_currentColor;
    QPointF m_cursorPoint{-1, -1};
    double m_margin = 0.08;
    // The blank cursor is pushed once per press and popped once, whichever of release and
    // leave comes first.
    bool m_cursorOverridden = false;
};

} // namespace zv::sarnikui
