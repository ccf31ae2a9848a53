#pragma once

// A top-level widget that reports being moved, resized and closed. GUI thread only.

#include <QWidget>

namespace zv::sarnikui {

class QDetachedWidget : public QWidget
{
    Q_OBJECT

public:
    explicit QDetachedWidget(QWidget* parent = nullptr);

signals:
    void aboutToClose();
    void resize();
    void move();

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

} // namespace zv::sarnikui
