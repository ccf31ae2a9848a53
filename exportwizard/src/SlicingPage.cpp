#include "SlicingPage.h"

#include <export_core/Exporter.h>

namespace zv::export_core::gui {

SlicingPage::SlicingPage(Exporter* exporter, QWidget* parent)
    : RangePage(parent, QStringLiteral("Slice")), m_exporter(exporter)
{
}

SlicingPage::~SlicingPage() = default;

int SlicingPage::rangeMode() const
{
    const int mode = m_exporter->slicingOptions().mode;
    return mode == 0 || mode == 2 ? mode : 1;
}

int SlicingPage::currentItem() const
{
    return m_exporter->slicingOptions().current;
}

int SlicingPage::firstItem() const
{
    return m_exporter->slicingOptions().all.first;
}

int SlicingPage::lastItem() const
{
    return m_exporter->slicingOptions().all.last;
}

bool SlicingPage::selectCurrent()
{
    m_exporter->slicingOptions().mode = 0;
    return m_exporter->confirmSlicing();
}

bool SlicingPage::selectAll()
{
    m_exporter->slicingOptions().mode = 1;
    return m_exporter->confirmSlicing();
}

bool SlicingPage::selectRange(int from, int to, int stride)
{
    RangeOptions& options = m_exporter->slicingOptions();
    options.mode = 2;
    options.range.first = from;
    options.range.last = to;
    options.range.stride = stride;
    return m_exporter->confirmSlicing();
}

bool SlicingPage::hasStride() const
{
    return false;
}

int SlicingPage::initialStride() const
{
    return 1;
}

} // namespace zv::export_core::gui
