#pragma once

// The acquisition time line: every frame of the open acquisition on a time axis with what it
// holds, the current frame (cursor), the range between the markers A and B, scrolling, zooming
// and a tool tip per frame. Three children from top to bottom: the cursor strip, the tick strip
// and a horizontal scroll bar; an autoscroll timer scrolls while the cursor or a marker is
// dragged near an edge.
//
// It never loads data: it asks for a frame with requestFrame (after requestFrameReconstruction
// when the frame still has to be reconstructed), and the owner reports the loaded frame through
// onSelectedFrameChanged. Following: while the cursor is on the newest displayable frame, each
// content update asks for the newest one; once the user has gone back (browsing), updates leave
// the cursor where it is.
//
// Times are whole milliseconds (toMilliseconds of the stored seconds); -1 means none.
//
// GUI thread only.

#include "sarnikui/widgets/FrameMarks.h"

#include <algochain/StainColor.h>
#include <definitions/fluo/FluoChannel.h>
#include <storage/vol_files/index/FramesContentMap.h>

#include <QMap>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <map>
#include <vector>

class QScrollBar;
class QTimer;

namespace zv::sarnikui {

class QCursorLine;
class QTickLine;

class QITimeLine : public QWidget
{
    Q_OBJECT

public:
    explicit QITimeLine(QWidget* parent = nullptr);
    ~QITimeLine() override;

    /// Store the time unchanged (no snapping, no signal), then reorderMarkers: for markers set
    /// elsewhere (the time panel).
    void assignMarkerA(int64_t ms);
    void assignMarkerB(int64_t ms);

    /// The frame nearest to t, the later one of two equally near; -1 without frames.
    int64_t findNearestFrame(int64_t t) const;

    /// "%02ih:%02im:%02is" of hours, minutes and seconds: 3725400 gives "01h:02m:05s".
    static QString formatTime(int64_t ms);

    // Read-only views of the state, for the owner and the tests.
    const QMap<int64_t, FrameMarks>& currentFrames() const { return frames; }
    int64_t currentScrollMs() const { return scrollMs; }
    int64_t currentSpanMs() const { return spanMs; }
    int64_t currentCursorMs() const { return cursorMs; }
    int64_t currentMarkerA() const { return markerA; }
    int64_t currentMarkerB() const { return markerB; }
    bool isBrowsingHistory() const { return browsingHistory; }
    int64_t currentAutoscrollStep() const { return autoscrollStep; }
    bool isAutoscrolling() const;
    bool isMinIntervalKnown() const { return minIntervalKnown; }
    int64_t currentMinIntervalMs() const { return minIntervalMs; }
    const std::map<FluoChannel, StainColor>& currentChannelColours() const { return channelColours; }
    const std::vector<FluoChannel>& currentAvailableChannels() const { return availableChannels; }
    QScrollBar* timeScrollBar() const { return scrollBar; }
    QCursorLine* cursorStrip() const { return cursorLine; }
    QTickLine* tickStrip() const { return tickLine; }

signals:
    void mkAChanged(int64_t msA);
    void mkBChanged(int64_t msB);
    void requestFrame(int64_t ms);
    void requestFrameReconstruction(int64_t ms);

public slots:
    void onArchiveLoaded(std::vector<FluoChannel> availableFluoChannels);
    void onArchiveClosed();
    void onFramesChanged(const storage::FramesContentMap& contents);
    void onSelectedFrameChanged(int64_t ms);
    void onShowToolTip(QPoint globalPos, int64_t ms);
    void onFluoParamsChanged(StainColor color, int opacity, zv::FluoChannel channel);
    void evalScroll(int ms);
    void moveCursor(int64_t ms);
    void setMarkerA(int64_t ms);
    void setMarkerB(int64_t ms);
    void autoscroll();
    void stopAutoscroll();
    void wheelScroll(int64_t x, int64_t delta, bool ctrl);
    void reorderMarkers();
    void findMarker(int64_t ms);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void init();
    void layoutStrips();
    int64_t lastDisplayableFrame() const;
    bool frameNeedsReconstruction(int64_t t) const;
    int64_t frameToSelectAfterUpdate(int64_t cursor) const;
    void initScrollRange();
    void updateScrollRange();
    void checkAutoscroll(int64_t t);
    FrameMarks marksOf(const storage::FrameDescription& description, int64_t ms) const;
    QString toolTipOf(int64_t n) const;

    QScrollBar* scrollBar = nullptr;
    QCursorLine* cursorLine = nullptr;
    QTickLine* tickLine = nullptr;
    QMap<int64_t, FrameMarks> frames;
    int64_t scrollMs = 0;
    int64_t spanMs = 125000;
    int64_t cursorMs = -1;
    int64_t markerA = -1;
    int64_t markerB = -1;
    bool browsingHistory = false;
    int64_t autoscrollStep = 0;
    int64_t lastAutoscrollValue = 0;
    bool minIntervalKnown = false;
    int64_t minIntervalMs = 0;
    std::map<FluoChannel, StainColor> channelColours;
    QTimer* autoscrollTimer = nullptr;
    std::vector<FluoChannel> availableChannels;
};

} // namespace zv::sarnikui
