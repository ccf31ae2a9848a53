#pragma once

// The range page over the exporter's slices: slice numbers are shown centre-based, as the exporter
// holds them, and there is no stride.
//
// Threads: GUI thread.

#include "RangePage.h"

namespace zv::export_core {
class Exporter;
}

namespace zv::export_core::gui {

class SlicingPage : public RangePage
{
public:
    SlicingPage(Exporter* exporter, QWidget* parent);
    ~SlicingPage() override;

protected:
    int rangeMode() const override;
    int currentItem() const override;
    int firstItem() const override;
    int lastItem() const override;
    bool selectCurrent() override;
    bool selectAll() override;
    bool selectRange(int from, int to, int stride) override;
    bool hasStride() const override;
    int initialStride() const override;

private:
    Exporter* m_exporter;
};

} // namespace zv::export_core::gui
