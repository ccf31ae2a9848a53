#include "sarnikui/widgets/QITimeLine.h"

#include "sarnikui/FrameTime.h"
#include "sarnikui/LogAndThrow.h"
#include "sarnikui/widgets/QCursorLine.h"
#include "sarnikui/widgets/QTickLine.h"
#include "sarnikui/widgets/TimeLineGeometry.h"

#include <logging/LogAndThrow.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <QPalette>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <string>

namespace zv::sarnikui {
namespace {

const QString BR = QStringLiteral("<br></br>");

// The zoom factor of one wheel turn is bounded, so that a large delta neither flips nor
// collapses the span, and the span keeps at least one millisecond.
constexpr double MIN_ZOOM_FACTOR = 0.1;
constexpr double MAX_ZOOM_FACTOR = 10.0;
constexpr int64_t MIN_SPAN_MS = 1;

} // namespace

QITimeLine::QITimeLine(QWidget* parent) : QWidget(parent)
{
    setGeometry(0, 0, 1200, 350);
    QPalette pal = palette();
    pal.setColor(QPalette::All, QPalette::Window, QColor(51, 65, 71));
    setPalette(pal);
    for (const FluoChannel channel : getAllFluoChannels())
        channelColours[channel] = StainColor(fluoChannelColor(channel));

    cursorLine = new QCursorLine(this);
    tickLine = new QTickLine(this);
    cursorLine->attach(&frames, &scrollMs, &spanMs, &cursorMs, &markerA, &markerB);
    tickLine->attach(&frames, &scrollMs, &spanMs, &cursorMs, &markerA, &markerB, &channelColours, &availableChannels);
    scrollBar = new QScrollBar(Qt::Horizontal, this);
    layoutStrips();

    autoscrollTimer = new QTimer(this);
    autoscrollTimer->setInterval(50);

    connect(scrollBar, &QScrollBar::valueChanged, this, &QITimeLine::evalScroll);
    connect(cursorLine, &QCursorLine::moveCursor, this, &QITimeLine::moveCursor);
    connect(tickLine, &QTickLine::moveCursor, this, &QITimeLine::moveCursor);
    connect(tickLine, &QTickLine::setMarkerA, this, &QITimeLine::setMarkerA);
    connect(tickLine, &QTickLine::setMarkerB, this, &QITimeLine::setMarkerB);
    connect(autoscrollTimer, &QTimer::timeout, this, &QITimeLine::autoscroll);
    connect(cursorLine, &QCursorLine::mouseRelease, this, &QITimeLine::stopAutoscroll);
    connect(tickLine, &QTickLine::mouseRelease, this, &QITimeLine::stopAutoscroll);
    connect(cursorLine, &QCursorLine::wheelScroll, this, &QITimeLine::wheelScroll);
    connect(tickLine, &QTickLine::wheelScroll, this, &QITimeLine::wheelScroll);
    connect(tickLine, &QTickLine::mouseRelease, this, &QITimeLine::reorderMarkers);
    connect(tickLine, &QTickLine::findMarkerX, this, &QITimeLine::findMarker);
    connect(tickLine, &QTickLine::showToolTip, this, &QITimeLine::onShowToolTip);

    init();
}

QITimeLine::~QITimeLine() = default;

bool QITimeLine::isAutoscrolling() const
{
    return autoscrollTimer->isActive();
}

void QITimeLine::init()
{
    browsingHistory = false;
    autoscrollStep = 0;
    lastAutoscrollValue = 0;
    minIntervalKnown = false;
    scrollMs = 0;
    spanMs = 125000;
    cursorMs = -1;
    markerA = -1;
    markerB = -1;
}

void QITimeLine::layoutStrips()
{
    const int w = width();
    const int h = height();
    cursorLine->setGeometry(0, 0, w, 10);
    tickLine->setGeometry(0, 18, w, h - 42);
    scrollBar->setGeometry(0, h - 16, w, 16);
}

void QITimeLine::resizeEvent(QResizeEvent*)
{
    layoutStrips();
}

// ---- frames ----

int64_t QITimeLine::findNearestFrame(int64_t t) const
{
    if (frames.isEmpty())
        return -1;
    const auto at = frames.lowerBound(t);
    if (at == frames.cend())
        return frames.lastKey();
    if (at == frames.cbegin())
        return at.key();
    const auto before = std::prev(at);
    return t - before.key() < at.key() - t ? before.key() : at.key();
}

int64_t QITimeLine::lastDisplayableFrame() const
{
    for (auto it = frames.cend(); it != frames.cbegin();) {
        --it;
        const FrameMarks& marks = it.value();
        if (marks.channelsPresent.any() || (marks.hasRiVolume && !marks.riFailed))
            return it.key();
    }
    return -1;
}

bool QITimeLine::frameNeedsReconstruction(int64_t t) const
{
    const auto found = frames.constFind(t);
    if (found == frames.cend()) {
        const std::string message = "frame at " + std::to_string(t) + "ms not in content map.";
        logger::logAndThrow<OutOfRange>(LOGGER_NAME, logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    const FrameMarks& marks = found.value();
    return !marks.hasRiVolume && !marks.riFailed && marks.riPending;
}

FrameMarks QITimeLine::marksOf(const storage::FrameDescription& description, int64_t ms) const
{
    FrameMarks marks;
    marks.hasRiVolume = description.hasRiVol().value();
    marks.riFailed = description.reconstructionFailed().value();
    marks.riPending = !marks.hasRiVolume && description.hasHolograms().value();
    marks.riWarning = description.reconstructionWarning().value();
    for (const auto& name : description.fluoChannels()) {
        // A name that no channel has costs that channel's mark, not the frame nor the frames
        // after it: the exception must not leave the slot.
        try {
            const FluoChannel channel = fluoChannelFromString(name.value());
            marks.channelsPresent.at(channel) = true;
        } catch (const std::exception& error) {
            sarnikuiLogger()->warn("{}:{} frame at {}ms: fluorescence channel \"{}\" skipped: {}", ZV_HERE, ms,
                                   name.value(), error.what());
        }
    }
    return marks;
}

int64_t QITimeLine::frameToSelectAfterUpdate(int64_t cursor) const
{
    if (cursor == -1)
        return frames.firstKey();
    if (!browsingHistory)
        return std::max(cursor, lastDisplayableFrame());
    return cursor;
}

void QITimeLine::onFramesChanged(const storage::FramesContentMap& contents)
{
    if (contents.empty())
        return;
    frames.clear();
    minIntervalKnown = false;
    for (const auto& description : contents) {
        const int64_t ms = toMilliseconds(description.time().value().count());
        FrameMarks marks = marksOf(description, ms);
        // Content lists come in time order: appending at the end costs no search.
        if (frames.isEmpty() || ms > frames.lastKey())
            frames.insert(frames.cend(), ms, marks);
        else
            frames.insert(ms, marks);
    }
    int64_t previous = -1;
    for (auto it = frames.cbegin(); it != frames.cend(); ++it) {
        const int64_t time = it.key();
        if (previous >= 0) {
            const int64_t d = time - previous;
            if (!minIntervalKnown || d < minIntervalMs) {
                minIntervalMs = d;
                minIntervalKnown = true;
            }
        }
        previous = time;
    }
    initScrollRange();
    const int64_t target = frameToSelectAfterUpdate(cursorMs);
    scrollBar->setValue(static_cast<int>(target));
    // The range above moved the view to the first frame; a bar whose value did not change sends
    // no valueChanged, and the view would no longer show what the bar says.
    evalScroll(scrollBar->value());
    if (target != cursorMs) {
        if (frameNeedsReconstruction(target))
            emit requestFrameReconstruction(target);
        emit requestFrame(target);
    }
}

void QITimeLine::onArchiveLoaded(std::vector<FluoChannel> availableFluoChannels)
{
    availableChannels = std::move(availableFluoChannels);
    init();
}

void QITimeLine::onArchiveClosed()
{
    frames.clear();
    availableChannels.clear();
    init();
    // As a line that never had a file: the bar's range of a fresh bar, and the strips drawn
    // again, since nothing else asks them to repaint until the next file's frames come.
    scrollBar->setRange(0, 99);
    scrollBar->setPageStep(10);
    scrollBar->setValue(0);
    cursorLine->update();
    tickLine->update();
}

// ---- scrolling ----

void QITimeLine::initScrollRange()
{
    if (cursorMs == -1 && minIntervalKnown && !frames.isEmpty())
        spanMs = std::min(10 * minIntervalMs, frames.lastKey() - frames.firstKey());
    scrollMs = frames.firstKey();
    scrollBar->setMinimum(static_cast<int>(frames.firstKey()));
    scrollBar->setMaximum(static_cast<int>(frames.lastKey() - spanMs));
    scrollBar->setPageStep(static_cast<int>(spanMs));
}

void QITimeLine::updateScrollRange()
{
    if (frames.isEmpty())
        return;
    const int64_t end = frames.lastKey() - spanMs;
    scrollBar->setMaximum(static_cast<int>(end > frames.firstKey() ? end : scrollMs));
    scrollBar->setPageStep(static_cast<int>(spanMs));
    scrollBar->setValue(static_cast<int>(scrollMs));
    update();
}

void QITimeLine::evalScroll(int ms)
{
    if (ms < 0)
        return;
    scrollMs = ms;
    cursorLine->update();
    tickLine->update();
}

void QITimeLine::wheelScroll(int64_t x, int64_t delta, bool ctrl)
{
    if (frames.isEmpty())
        return;
    if (!ctrl) {
        int64_t v = scrollBar->value() - (delta * spanMs) / 1000;
        v = std::min<int64_t>(v, scrollBar->maximum());
        v = std::max<int64_t>(v, frames.firstKey());
        scrollBar->setValue(static_cast<int>(v));
    } else if (minIntervalKnown) {
        const double rel = static_cast<double>(x - scrollMs) / static_cast<double>(spanMs);
        const double factor = std::clamp(1.0 - static_cast<double>(delta) * 0.001, MIN_ZOOM_FACTOR, MAX_ZOOM_FACTOR);
        int64_t newSpan = std::max(MIN_SPAN_MS, static_cast<int64_t>(factor * static_cast<double>(spanMs)));
        // A few milliseconds times a notch's 1.12 truncates back to the same span: zooming out
        // always widens by at least one millisecond, so that no span traps the view.
        if (factor > 1.0)
            newSpan = std::max(newSpan, spanMs + 1);
        const bool accepted =
            static_cast<double>(minIntervalMs) / static_cast<double>(newSpan) * static_cast<double>(width()) > 15.0;
        if (accepted) {
            spanMs = newSpan;
            if (newSpan < frames.lastKey() - frames.firstKey())
                scrollMs = std::max(frames.firstKey(),
                                    static_cast<int64_t>(static_cast<double>(x) - static_cast<double>(newSpan) * rel));
            updateScrollRange();
        }
    }
    update();
}

// ---- autoscroll ----

void QITimeLine::checkAutoscroll(int64_t t)
{
    const int band = timeline::bandWidth(width());
    const int p = static_cast<int>(static_cast<double>(t - scrollMs) / static_cast<double>(spanMs) * band);
    if (p < 40) {
        autoscrollStep = static_cast<int64_t>((1.0 - p / 40.0) * (static_cast<double>(spanMs) * -0.025));
        autoscrollTimer->start();
        return;
    }
    const int r = band - p;
    if (r < 40) {
        autoscrollStep = static_cast<int64_t>((1.0 - r / 40.0) * (static_cast<double>(spanMs) * 0.025));
        autoscrollTimer->start();
        return;
    }
    autoscrollTimer->stop();
}

void QITimeLine::autoscroll()
{
    if (frames.isEmpty())
        return;
    int64_t v = std::min(scrollMs + autoscrollStep, frames.lastKey() - spanMs);
    v = std::max(v, frames.firstKey());
    scrollBar->setValue(static_cast<int>(v));
    evalScroll(static_cast<int>(v));
    if (v == lastAutoscrollValue)
        stopAutoscroll();
    lastAutoscrollValue = v;
}

void QITimeLine::stopAutoscroll()
{
    autoscrollStep = 0;
    autoscrollTimer->stop();
}

// ---- cursor and markers ----

void QITimeLine::moveCursor(int64_t ms)
{
    const int64_t previous = cursorMs;
    const int64_t n = findNearestFrame(ms);
    if (n != -1) {
        cursorMs = n;
        checkAutoscroll(n);
        update();
    }
    if (cursorMs == previous)
        return;
    browsingHistory = cursorMs < lastDisplayableFrame();
    if (frameNeedsReconstruction(cursorMs))
        emit requestFrameReconstruction(cursorMs);
    emit requestFrame(cursorMs);
}

void QITimeLine::onSelectedFrameChanged(int64_t ms)
{
    if (ms == cursorMs)
        return;
    cursorMs = findNearestFrame(ms);
    browsingHistory = cursorMs < lastDisplayableFrame();
    if (cursorMs > scrollMs + spanMs) {
        scrollMs = cursorMs - spanMs;
        scrollBar->setValue(static_cast<int>(scrollMs));
    } else if (cursorMs < scrollMs) {
        scrollMs = cursorMs;
        scrollBar->setValue(static_cast<int>(scrollMs));
    }
    update();
}

void QITimeLine::setMarkerA(int64_t ms)
{
    const int64_t previous = markerA;
    const int64_t n = findNearestFrame(ms);
    if (n != -1) {
        markerA = n;
        checkAutoscroll(n);
        cursorLine->update();
        tickLine->update();
    }
    if (markerA == previous)
        return;
    const int64_t a = markerA;
    const int64_t b = markerB;
    if (a < b) {
        emit mkAChanged(a);
    } else if (a == b) {
        emit mkAChanged(a);
        emit mkBChanged(b);
    } else if (b < 0) {
        emit mkAChanged(a);
    } else {
        // A dragged past B: listeners keep receiving the range in time order.
        emit mkBChanged(a);
        if (markerA != previous)
            emit mkAChanged(b);
    }
}

void QITimeLine::setMarkerB(int64_t ms)
{
    const int64_t previous = markerB;
    const int64_t n = findNearestFrame(ms);
    if (n != -1) {
        markerB = n;
        checkAutoscroll(n);
        cursorLine->update();
        tickLine->update();
    }
    if (markerB == previous)
        return;
    const int64_t a = markerA;
    const int64_t b = markerB;
    if (b > a) {
        emit mkBChanged(b);
    } else if (b == a) {
        emit mkAChanged(a);
        emit mkBChanged(b);
    } else if (a < 0) {
        emit mkBChanged(b);
    } else {
        // B dragged past A: listeners keep receiving the range in time order.
        emit mkAChanged(b);
        if (markerB != previous)
            emit mkBChanged(a);
    }
}

void QITimeLine::assignMarkerA(int64_t ms)
{
    markerA = ms;
    reorderMarkers();
}

void QITimeLine::assignMarkerB(int64_t ms)
{
    markerB = ms;
    reorderMarkers();
}

void QITimeLine::reorderMarkers()
{
    if (markerA >= 0 && markerB >= 0) {
        if (markerB < markerA) {
            std::swap(markerA, markerB);
        } else if (markerA == markerB) {
            markerA = -1;
            markerB = -1;
        }
    }
    update();
}

void QITimeLine::findMarker(int64_t ms)
{
    const int64_t n = findNearestFrame(ms);
    if (n != -1)
        tickLine->chooseDragMarker(n);
}

// ---- tool tip and colours ----

QString QITimeLine::formatTime(int64_t ms)
{
    const int64_t h = ms / 3600000;
    const int64_t m = ms / 60000 - h * 60;
    const int64_t s = ms / 1000 - (ms / 60000) * 60;
    return QString::asprintf("%02ih:%02im:%02is", static_cast<int>(h), static_cast<int>(m), static_cast<int>(s));
}

QString QITimeLine::toolTipOf(int64_t n) const
{
    const FrameMarks& marks = frames.find(n).value();
    const auto position = std::distance(frames.cbegin(), frames.constFind(n)) + 1;
    QString text = QStringLiteral("<font color=white>frame: %1 </font>").arg(position);
    text += BR + QStringLiteral("time: ") + formatTime(n) + BR;
    text += QStringLiteral("-------------------") + BR;
    if (marks.hasRiVolume) {
        if (marks.riFailed)
            text += QStringLiteral("Refractive Index: failed") + BR;
        else if (marks.riWarning)
            text += QStringLiteral("Refractive Index: quality warning") + BR;
        else
            text += QStringLiteral("Refractive Index") + BR;
    } else if (marks.riPending) {
        text += QStringLiteral("Refractive Index: pending") + BR;
    }
    for (const FluoChannel channel : getAllFluoChannels()) {
        if (!marks.channelsPresent.at(channel))
            continue;
        text += QStringLiteral("<font color=") + QString::fromStdString(channelColours.at(channel).toHexString())
                + QStringLiteral(">") + QString::fromStdString(fluoChannelDisplayName(channel))
                + QStringLiteral("</font>") + BR;
    }
    text.remove(text.lastIndexOf(BR), BR.size());
    return text;
}

void QITimeLine::onShowToolTip(QPoint globalPos, int64_t ms)
{
    if (frames.isEmpty())
        return;
    const int64_t n = findNearestFrame(ms);
    const int64_t tolerance =
        static_cast<int64_t>(static_cast<double>(spanMs) * (15.0 / static_cast<double>(std::max(1, width()))));
    if (std::llabs(ms - n) > tolerance) {
        QToolTip::hideText();
        return;
    }
    QToolTip::showText(globalPos, toolTipOf(n), nullptr, QRect());
}

void QITimeLine::onFluoParamsChanged(StainColor color, int, zv::FluoChannel channel)
{
    const auto found = channelColours.find(channel);
    if (found == channelColours.end())
        return; // no channel (or none of the four): nothing is drawn in its colour
    found->second = color;
    tickLine->update();
    update();
}

} // namespace zv::sarnikui
