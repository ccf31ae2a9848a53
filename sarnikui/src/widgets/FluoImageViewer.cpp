#include "sarnikui/widgets/FluoImageViewer.h"

#include <QLayout>

namespace zv::sarnikui {

FluoImageViewer::FluoImageViewer(QWidget* parent) : AspectRatioWidget(parent), embed(new FluoImageViewerEmbed(this))
{
    embed->setObjectName("FluoImageViewerEmbed");
    setContentsMargins(0, 0, 0, 0);
    if (layout())
        layout()->setContentsMargins(0, 0, 0, 0);
}

FluoImageViewer::~FluoImageViewer() = default;

void FluoImageViewer::newImage(const uchar* src, int w, int h)
{
    embed->newImage(src, w, h);
}

void FluoImageViewer::setColorTable(COLORTABLETYPE colorTableType)
{
    embed->setColorTable(colorTableType);
}

} // namespace zv::sarnikui
