#pragma once

// The resize handle of the frameless window: a tool button that hands its press and move events
// on as signals. GUI thread only.

#include <QMouseEvent>
#include <QToolButton>

namespace zv::sarnikui {

class QResizeToolButton : public QToolButton
{
    Q_OBJECT

public:
    explicit QResizeToolButton(QWidget* parent = nullptr);

signals:
    void mousePressed(QMouseEvent* event);
    void mouseMoved(QMouseEvent* event);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};

} // namespace zv::sarnikui
