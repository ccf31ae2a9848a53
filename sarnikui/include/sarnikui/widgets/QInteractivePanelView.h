#pragma once

// The square plot on which digital stains are defined: refractive index across, normalised index
// gradient up. Every stain is a soft-edged rectangle of its region; a press grabs a rectangle or
// one or two of its edges, the wheel zooms, and while a stain is painted on a slice the voxels'
// places show as accumulated points, a fading glow and a cursor cross. It changes no stain
// itself: every edit leaves as sendStainRegion, and the stains manager's new list comes back
// through setStains.
//
// GUI thread only. Pixel coordinates inside count y from the bottom edge.

#include <algochain/StainProperties.h>
#include <algochain/StainRegion.h>
#include <algochain/Stainwise.h>

#include <QColor>
#include <QFontMetrics>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace zv::sarnikui {

class QInteractivePanelView : public QWidget
{
    Q_OBJECT

public:
    /// Hit-test bits.
    enum HitFlag
    {
        Move = 1,
        RiMinEdge = 2,
        RiMaxEdge = 4,
        GradMinEdge = 8,
        GradMaxEdge = 16,
        Inside = 32,
    };

    using Points = std::vector<std::pair<float, float>>;

    explicit QInteractivePanelView(QWidget* parent = nullptr);
    ~QInteractivePanelView() override;

    int heightForWidth(int width) const override { return width; }
    QSize sizeHint() const override { return QSize(640, 640); }
    QSize minimumSizeHint() const override { return QSize(256, 256); }

    /// A range that is not positive (a constant volume) is ignored: the previous one stays.
    void setRIRange(double min, double max);
    void setGradientRange(double min, double max);
    void setRanges(double riMin, double riRange, double gradMin, double gradRange);
    void setStains(QList<Stainwise> stains);
    void setStainProperties(std::tuple<Stainwise, StainProperties> properties);
    void setSelectedStainId(int id);
    void setCursorPoint(std::pair<float, float> point);
    void clearCursorPoint();
    void startStaining(int id, QString name, QColor color);
    void stopStaining();
    void drawStainPoints(Points points);
    void setGlowPoints(Points points);
    void fadeGlow();
    /// Moves the stain of the last hit test to the front of the list.
    void moveHitStainToFront();

    /// The hit-test bits of the pixel point (y from the bottom); sets the hit index.
    int hitTest(QPointF pixel);
    int hitIndex() const { return m_hitIndex; }
    int hoverFlags() const { return m_hoverFlags; }
    int dragFlags() const { return m_dragFlags; }
    QPointF valueToPixel(double ri, double gradient) const;
    QPointF pixelToValue(QPointF pixel) const;

    double viewRiMin() const { return m_viewRiMin; }
    double viewRiRange() const { return m_viewRiRange; }
    double viewGradMin() const { return m_viewGradMin; }
    double viewGradRange() const { return m_viewGradRange; }
    double fullRiMin() const { return m_fullRiMin; }
    double fullRiRange() const { return m_fullRiRange; }
    double fullGradMin() const { return m_fullGradMin; }
    double fullGradRange() const { return m_fullGradRange; }
    const QImage* glowOverlay() const { return m_glowOverlay.get(); }
    const QImage* stainOverlay() const { return m_stainOverlay.get(); }
    bool isFading() const { return m_fadeTimer.isActive(); }
    int overlaySize() const { return m_overlaySize; }
    /// The text of a stain's volume label: cubic metres shown in cubic micrometres.
    static QString volumeText(double cubicMetres);
    /// Where a volume label of that width is drawn (its baseline's start) for a stain whose corner
    /// is at anchor: beside it, moved in where the text would leave the view of that size, so the
    /// number keeps its unit.
    static QPoint volumeTextPosition(QPoint anchor, int textWidth, const QFontMetrics& metrics, QSize view);

signals:
    void sendStainRegion(int id, StainRegion region);
    void selectedStainIdChanged(int id);
    void call3DUpdate(int id);
    void modifyStainFromPV();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QPointF fromEvent(QPointF position) const;
    QPoint overlayPixel(float ri, float gradient) const;
    void drawPoints(QImage& target, const Points& points, const QColor& colour) const;
    void drawGlow();

    QList<Stainwise> m_stains;
    double m_viewRiMin = 0;
    double m_viewGradMin = 0;
    double m_viewRiRange = 256;
    double m_viewGradRange = 256;
    double m_fullRiMin = 0;
    double m_fullGradMin = 0;
    double m_fullRiRange = 256;
    double m_fullGradRange = 256;
    int m_hoverFlags = 0;
    int m_overlaySize = 512;
    int m_fadeInterval = 50;
    QImage m_fadeMask;
    std::unique_ptr<QImage> m_stainOverlay;
    std::unique_ptr<QImage> m_glowOverlay;
    QImage m_glowScratch;
    QColor m_stainPointColor;
    QColor m_glowColor;
    QTimer m_fadeTimer;
    Points m_glowPoints;
    std::pair<float, float> m_cursorPoint{-1.0f, -1.0f};
    std::map<int, std::tuple<Stainwise, StainProperties>> m_stainProperties;
    QPointF m_pressPosition{0, 0};
    int m_hitIndex = 0;
    int m_dragFlags = 0;
    Stainwise m_draggedStain;
    int m_selectedStainId = -1;
    double m_edgeMargin = 10.0;
};

} // namespace zv::sarnikui
