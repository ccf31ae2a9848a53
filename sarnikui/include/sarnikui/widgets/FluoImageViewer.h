#pragma once

// The fluorescence image viewer of the fluorescence set-up: an aspect-ratio container (square
// unless setRatio says otherwise) around FluoImageViewerEmbed, which holds the image and paints
// it. The slots forward to the embedded viewer.
//
// GUI thread only.

#include <sarnikui/widgets/FluoImageViewerEmbed.h>

#include <gui/AspectRatioWidget.h>

namespace zv::sarnikui {

class FluoImageViewer : public AspectRatioWidget
{
    Q_OBJECT

public:
    explicit FluoImageViewer(QWidget* parent = nullptr);
    ~FluoImageViewer() override;

    FluoImageViewerEmbed* embedded() const { return embed; }

public slots:
    /// Shows a w x h 8-bit image whose rows are w bytes apart (copied during the call), or
    /// empties the view when src is null.
    void newImage(const uchar* src, int w, int h);
    /// Used from the next image on.
    void setColorTable(COLORTABLETYPE colorTableType);

private:
    FluoImageViewerEmbed* embed;
};

} // namespace zv::sarnikui
