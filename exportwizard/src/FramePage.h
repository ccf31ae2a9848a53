#pragma once

// The range page over the exporter's frames: frames are shown numbered from 1 and a stride can be
// chosen.
//
// Threads: GUI thread.

#include "RangePage.h"

namespace zv::export_core {
class Exporter;
}

namespace zv::export_core::gui {

class FramePage : public RangePage
{
public:
    FramePage(Exporter* exporter, QWidget* parent);
    ~FramePage() override;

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
