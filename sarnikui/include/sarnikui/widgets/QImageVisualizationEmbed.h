#pragma once

// The widget inside the 2D slice view: it shows one stained z plane (ready-made RGBA pixels),
// zooms (wheel, right-button drag) and pans (Shift + left drag) with an overview inset while
// zoomed, asks for the next or previous plane on a vertical left drag, and in its three modes
// reads out a pixel, measures a line in micrometres or paints a stain with a round brush. A
// scale bar is always drawn; without a plane the view is black and ignores input.
//
// Stopping a mode through its exit operation reports its end twice (the mode left inside
// leaveMode, then the exit itself): stainDrawingEnd carries the painted voxels first, then an
// empty list. Receivers guard against the second one.
//
// GUI thread only.

#include <sarnikui/widgets/ImageViewport.h>

#include <framestore/FrameKinds.h>
#include <framestore/annotations/PlaneAnnotations.h>

#include <QColor>
#include <QCursor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>
#include <set>

namespace zv::sarnikui {

/// {z plane index, row, column}.
using Voxel = std::array<int, 3>;

/// The measuring line; points in image coordinates.
struct MeasureLine
{
    double umPerPixelX = 0;
    double umPerPixelY = 0;
    std::optional<QPointF> start;
    std::optional<QPointF> end;
    QPointF cursor{-1, -1};
    double lengthUm = 0;

    /// Starts, fixes or restarts the line at p.
    void addPoint(const QPointF& p);
    /// The rubber band's end; the length follows while the line has a start and no end.
    void moveTo(const QPointF& p);
    double distance(const QPointF& a, const QPointF& b) const;
};

/// The stain brush.
struct StainDrawingState
{
    double offsetX = -2.8;
    double offsetY = -3.4;
    int brushRadius = 6;
    bool glowMode = false;
    std::set<Voxel> stainedVoxels;
    QImage* overlay = nullptr;
    QColor color = Qt::black;
    QList<Voxel> strokeVoxels;
    QList<Voxel> hoverVoxels;
    QCursor brushCursor;

    StainDrawingState();
    ~StainDrawingState();
    StainDrawingState(const StainDrawingState&) = delete;
    StainDrawingState& operator=(const StainDrawingState&) = delete;

    /// Overlay deleted, both lists and the set emptied.
    void reset();
};

struct ScaleBar
{
    QColor textColor = Qt::black;
    QColor backgroundColor = Qt::white;
    int height = 15;
    int leftMargin = 10;
    int bottomMargin = 25;
    QString text;
    QRect rect;
};

class QImageVisualizationEmbed : public QWidget
{
    Q_OBJECT

public:
    /// At most one mode is active.
    enum InteractionMode
    {
        NoMode = 0,
        StainDrawing = 1,
        MeasureLine = 2,
        DisplayPixel = 3,
    };

    explicit QImageVisualizationEmbed(QWidget* parent = nullptr);
    ~QImageVisualizationEmbed() override;

    /// What the user sees, overlays included.
    QImage grabImage();
    /// Leaves every mode and resets the zoom; the shown plane stays.
    void clear();

    /// A bar of 0.1 to 500 µm (1-2-5 steps) near an eighth of the view, for a square view of
    /// widgetWidth pixels showing imageWidth / zoom image pixels of voxelWidth metres.
    static ScaleBar computeScaleBar(int widgetWidth, int imageWidth, double voxelWidth, float zoom);

    /// "(Xμm, Yμm, Zμm)" of a pixel centre on plane z (voxel sizes in metres).
    static QString positionText(const QPointF& pixel, int z, double width, double height, double depth);
    /// A measured length: one decimal and the unit.
    static QString lengthText(double lengthUm);

    QPointF widgetToImage(const QPointF& p) const;
    QPointF imageToWidget(const QPointF& p) const;
    static QPointF pixelCentre(const QPointF& p);

    // Read-only views of the state, for the owner and the tests.
    const QImage* shownImage() const { return image; }
    int interactionMode() const { return mode; }
    const ImageViewport& currentViewport() const { return *viewport; }
    const sarnikui::MeasureLine& currentMeasureLine() const { return *measureLine; }
    const StainDrawingState& currentDrawing() const { return *drawing; }
    QPointF currentSelectedPixel() const { return selectedPixel; }

signals:
    void requestNewZSlice(int sliceDifference);
    void displayPixelEnabled(bool value);
    void selectedVoxelChanged(std::array<int, 3> voxel);
    void measureLineEnabled(bool value);
    void stainDrawingStart();
    void stainDrawingEnd(QList<std::array<int, 3>> stainingVoxelSet);
    void stainVoxels(QList<std::array<int, 3>> pixelsList);
    void glowVoxels(QList<std::array<int, 3>> pixelsList);

public slots:
    void newStainedRIPlane(framedata::StainedRIPlane stainedPlane);
    void switchDisplayPixelMode();
    void switchMeasureLineMode();
    void startStainDrawingMode(QColor drawingColor);
    void stopStainDrawingMode();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void leaveMode();
    void enterDisplayPixelMode();
    void exitDisplayPixelMode();
    void enterMeasureLineMode();
    void exitMeasureLineMode();
    void exitStainDrawingMode();
    /// One brush dab at an image position: hover voxels in glow mode, painted ones otherwise.
    void paintBrush(const QPointF& position);
    QList<Voxel> collectVoxels() const;

    int planeZ() const;
    double voxelWidth() const;
    double voxelHeight() const;
    double voxelDepth() const;
    QRectF imageRect() const;
    QRectF widgetRect() const;

    QImage* image = nullptr;
    annotations::PlaneAnnotations* annotations = nullptr;
    int mode = NoMode;
    ImageViewport* viewport;
    sarnikui::MeasureLine* measureLine;
    StainDrawingState* drawing;
    QPointF lastMousePos;
    QPointF selectedPixel{-1, -1};
};

} // namespace zv::sarnikui
