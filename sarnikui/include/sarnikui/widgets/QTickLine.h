#pragma once

// The middle strip of the time line: one mark per frame with its refractive-index icon and its
// fluorescence dots, the range between the markers and the cursor line. Presses choose which
// marker a drag moves; drags move the markers; moves without the left button ask for the frame's
// tool tip. It owns no time-line state beyond the drag: it reads the time line's values through
// the addresses given to attach at every paint and mouse event.
//
// GUI thread only.

#include "sarnikui/widgets/FrameMarks.h"

#include <algochain/StainColor.h>
#include <definitions/fluo/FluoChannel.h>

#include <QImage>
#include <QLineF>
#include <QList>
#include <QMap>
#include <QPoint>
#include <QWidget>

#include <cstdint>
#include <map>
#include <vector>

namespace zv::sarnikui {

class QTickLine : public QWidget
{
    Q_OBJECT

public:
    explicit QTickLine(QWidget* parent = nullptr);
    ~QTickLine() override;

    /// Also resets the drag state.
    void attach(const QMap<int64_t, FrameMarks>* frames, const int64_t* scrollMs, const int64_t* spanMs,
                const int64_t* cursorMs, const int64_t* markerA, const int64_t* markerB,
                const std::map<FluoChannel, StainColor>* channelColours,
                const std::vector<FluoChannel>* availableChannels);

    /// A press found frame n: the drag moves A when n is A, moves B when n is B, and otherwise
    /// draws a new range anchored at n.
    void chooseDragMarker(int64_t n);

    // Read-only views of the drag state, for the owner and the tests.
    int64_t currentDragA() const { return dragA; }
    int64_t currentDragB() const { return dragB; }
    bool isDraggingA() const { return draggingA; }
    bool isDraggingB() const { return draggingB; }

signals:
    void showToolTip(QPoint globalPos, int64_t ms);
    void moveCursor(int64_t pos);
    void setMarkerA(int64_t pos);
    void setMarkerB(int64_t pos);
    void mouseRelease();
    void wheelScroll(int64_t x, int64_t delta, bool ctrl);
    void findMarkerX(int64_t pos);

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

    const QMap<int64_t, FrameMarks>* frames = nullptr;
    const int64_t* scrollMs = nullptr;
    const int64_t* spanMs = nullptr;
    const int64_t* cursorMs = nullptr;
    const int64_t* markerA = nullptr;
    const int64_t* markerB = nullptr;
    const std::map<FluoChannel, StainColor>* channelColours = nullptr;
    const std::vector<FluoChannel>* availableChannels = nullptr;
    int64_t dragA = -1;
    int64_t dragB = -1;
    bool draggingA = false;
    bool draggingB = false;
    // The four RI icons, scaled once to the 12 x 9 pixels they are drawn in.
    QImage riIcon;
    QImage riFailedIcon;
    QImage riBadQualityIcon;
    QImage riWaitingIcon;
    QList<QLineF> tickLines; // kept between paints, so that a paint allocates nothing
};

} // namespace zv::sarnikui
