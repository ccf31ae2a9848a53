#pragma once

// The image area of a post-processing tab ("displayWidget"): a square aspect-ratio container
// around QProcessingDisplayEmbed, which paints and handles input. Its slots forward to the
// embedded widget, which takes ownership of each image; requestNewZSlice is relayed.
//
// GUI thread only.

#include <sarnikui/widgets/postprocessing/QProcessingDisplayEmbed.h>

#include <gui/AspectRatioWidget.h>

#include <QImage>

class QProcessingDisplay : public AspectRatioWidget
{
    Q_OBJECT

public:
    explicit QProcessingDisplay(QWidget* parent = nullptr);
    ~QProcessingDisplay() override;

    QProcessingDisplayEmbed* embedded() const { return embed; }

signals:
    void requestNewZSlice(int);

public slots:
    void onPreProcessedImage(QImage* image);
    void onPostProcessedImage(QImage* image);

private:
    QProcessingDisplayEmbed* embed;
};
