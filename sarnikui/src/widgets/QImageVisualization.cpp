#include "sarnikui/widgets/QImageVisualization.h"

#include <QLayout>

namespace zv::sarnikui {

QImageVisualization::QImageVisualization(QWidget* parent)
    : AspectRatioWidget(parent), embed(new QImageVisualizationEmbed(this))
{
    embed->setObjectName("QImageVisualizationEmbed");
    setContentsMargins(0, 0, 0, 0);
    if (layout())
        layout()->setContentsMargins(0, 0, 0, 0);
    using E = QImageVisualizationEmbed;
    using V = QImageVisualization;
    connect(embed, &E::requestNewZSlice, this, &V::requestNewZSlice);
    connect(embed, &E::displayPixelEnabled, this, &V::displayPixelEnabled);
    connect(embed, &E::selectedVoxelChanged, this, &V::selectedVoxelChanged);
    connect(embed, &E::measureLineEnabled, this, &V::measureLineEnabled);
    connect(embed, &E::stainDrawingStart, this, &V::stainDrawingStart);
    connect(embed, &E::stainDrawingEnd, this, &V::stainDrawingEnd);
    connect(embed, &E::stainVoxels, this, &V::stainVoxels);
    connect(embed, &E::glowVoxels, this, &V::glowVoxels);
}

QImageVisualization::~QImageVisualization() = default;

QImage QImageVisualization::grabImage()
{
    return embed->grabImage();
}

void QImageVisualization::clear()
{
    embed->clear();
}

void QImageVisualization::newStainedRIPlane(framedata::StainedRIPlane stainedPlane)
{
    embed->newStainedRIPlane(std::move(stainedPlane));
}

void QImageVisualization::switchDisplayPixelMode()
{
    embed->switchDisplayPixelMode();
}

void QImageVisualization::switchMeasureLineMode()
{
    embed->switchMeasureLineMode();
}

void QImageVisualization::startStainDrawingMode(QColor drawingColor)
{
    embed->startStainDrawingMode(drawingColor);
}

void QImageVisualization::stopStainDrawingMode()
{
    embed->stopStainDrawingMode();
}

} // namespace zv::sarnikui
