#pragma once

// The top strip of the time line: the cursor triangle and the labels of the markers A and B.
// It owns no time-line state: it reads the time line's values through the addresses given to
// attach at every paint and mouse event.
//
// GUI thread only.

#include "sarnikui/widgets/FrameMarks.h"

#include <QMap>
#include <QString>
#include <QWidget>

#include <cstdint>

namespace zv::sarnikui {

class QCursorLine : public QWidget
{
    Q_OBJECT

public:
    explicit QCursorLine(QWidget* parent = nullptr);
    ~QCursorLine() override;

    void attach(const QMap<int64_t, FrameMarks>* frames, const int64_t* scrollMs, const int64_t* spanMs,
                const int64_t* cursorMs, const int64_t* markerA, const int64_t* markerB);

    /// The label drawn at marker A ("A=3", or "B=3" while A lies after B), empty when it is not
    /// drawn; markerBLabel likewise. The left one always reads "A=".
    QString markerALabel() const;
    QString markerBLabel() const;

signals:
    void moveCursor(int64_t pos);
    void mouseRelease();
    void wheelScroll(int64_t x, int64_t delta, bool ctrl);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool attached() const { return frames != nullptr; }
    int64_t timeAt(double x) const;
    double xOf(int64_t t) const;
    /// 1-based position of the frame at t among all frames.
    int positionOf(int64_t t) const;

    const QMap<int64_t, FrameMarks>* frames = nullptr;
    const int64_t* scrollMs = nullptr;
    const int64_t* spanMs = nullptr;
    const int64_t* cursorMs = nullptr;
    const int64_t* markerA = nullptr;
    const int64_t* markerB = nullptr;
};

} // namespace zv::sarnikui
