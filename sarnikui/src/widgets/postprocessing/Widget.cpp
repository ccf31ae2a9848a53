#include "sarnikui/widgets/postprocessing/Widget.h"

#include <processing/ppmgmt/PostProcessing.h>

namespace zv::sarnikui::postpro {

Widget::Widget(DetailedContentType contentType, QWidget* parent)
    : QWidget(parent), contentType(contentType), owner(parent)
{
}

Widget::~Widget()
{
    delete stage;
}

} // namespace zv::sarnikui::postpro
