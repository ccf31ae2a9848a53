#include "FramePage.h"

#include <export_core/Exporter.h>

namespace zv::export_core::gui {

FramePage::FramePage(Exporter* exporter, QWidget* parent)
    : RangePage(parent, QStringLiteral("Frame")), m_exporter(exporter)
{
}

FramePage::~FramePage() = default;

int FramePage::rangeMode() const
{
    const int mode = m_exporter->frameOptions().mode;
    return mode == 0 || mode == 2 ? mode : 1;
}

int FramePage::currentItem() const
{
    return m_exporter->frameOptions().current + 1;
}

int FramePage::firstItem() const
{
    return m_exporter->frameOptions().all.first + 1;
}

int FramePage::lastItem() const
{
    return m_exporter->frameOptions().all.last + 1;
}

bool FramePage::selectCurrent()
{
    m_exporter->frameOptions().mode = 0;
    return m_exporter->confirmFrame();
}

bool FramePage::selectAll()
{
    m_exporter->frameOptions().mode = 1;
    return m_exporter->confirmFrame();
}

bool FramePage::selectRange(int from, int to, int stride)
{
    RangeOptions& options = m_exporter->frameOptions();
    options.range.first = from - 1;
    options.range.last = to - 1;
    options.mode = 2;
    options.range.stride = stride;
    return m_exporter->confirmFrame();
}

bool FramePage::hasStride() const
{
    return true;
}

int FramePage::initialStride() const
{
    return m_exporter->frameOptions().range.stride;
}

} // namespace zv::export_core::gui
