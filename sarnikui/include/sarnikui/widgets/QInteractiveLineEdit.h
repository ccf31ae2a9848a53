#pragma once

// A line edit that reports presses as clicks instead of handling them (no caret placement, no
// focus by click). GUI thread only.

#include <QLineEdit>

namespace zv::sarnikui {

class QInteractiveLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit QInteractiveLineEdit(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

} // namespace zv::sarnikui
