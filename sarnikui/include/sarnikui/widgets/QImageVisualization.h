#pragma once

// The 2D slice view of the acquisition window: a square aspect-ratio container around
// QImageVisualizationEmbed, which paints and handles input. It relays the embedded view's
// signals under the same names and forwards its slots. The main window feeds it planes and
// connects requestNewZSlice to its z-slice change.
//
// GUI thread only.

#include <sarnikui/widgets/QImageVisualizationEmbed.h>

#include <gui/AspectRatioWidget.h>

#include <QColor>
#include <QImage>
#include <QList>

#include <array>

namespace zv::sarnikui {

class QImageVisualization : public AspectRatioWidget
{
    Q_OBJECT

public:
    explicit QImageVisualization(QWidget* parent = nullptr);
    ~QImageVisualization() override;

    /// The embedded view rendered whole, overlays included.
    QImage grabImage();
    /// Leaves every mode and resets the zoom; the shown plane stays.
    void clear();

    QImageVisualizationEmbed* embedded() const { return embed; }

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

private:
    QImageVisualizationEmbed* embed;
};

} // namespace zv::sarnikui
