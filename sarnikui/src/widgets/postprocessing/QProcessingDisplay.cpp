#include "sarnikui/widgets/postprocessing/QProcessingDisplay.h"

#include <QLayout>

QProcessingDisplay::QProcessingDisplay(QWidget* parent)
    : AspectRatioWidget(parent), embed(new QProcessingDisplayEmbed(this))
{
    embed->setObjectName("QProcessingDisplayEmbed");
    setContentsMargins(0, 0, 0, 0);
    if (layout())
        layout()->setContentsMargins(0, 0, 0, 0);
    connect(embed, SIGNAL(requestNewZSlice(int)), this, SIGNAL(requestNewZSlice(int)));
}

QProcessingDisplay::~QProcessingDisplay() = default;

void QProcessingDisplay::onPreProcessedImage(QImage* image)
{
    embed->onPreProcessedImage(image);
}

void QProcessingDisplay::onPostProcessedImage(QImage* image)
{
    embed->onPostProcessedImage(image);
}
