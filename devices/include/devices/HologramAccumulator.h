#pragma once

#include <framestore/FrameKinds.h>

#include <QObject>

#include <cstddef>
#include <memory>
#include <vector>

namespace zv {

/// Collects the holograms of one set as they arrive and assembles them on request into one
/// hologram stack. Stored holograms share their pixel buffers with the added frames; pixels are
/// copied only by getStack. Every hologram of a set has the first one's size: add refuses any
/// other (logged on "Devices", not stored). No lock: one thread at a time, its owner's; add is a
/// slot, so a queued connection may feed it from another thread's signal.
class HologramAccumulator : public QObject
{
    Q_OBJECT

public:
    explicit HologramAccumulator(QObject* parent = nullptr);
    ~HologramAccumulator() override;

    /// Destroys the stored holograms; the storage keeps its capacity.
    void clear();
    std::size_t size() const;
    /// A stack of (count, rows, columns) in its own buffer, hologram i in the i-th plane, with a
    /// copy of the first hologram's record; an empty stack when nothing is stored.
    framedata::HoloStack getStack() const;

public slots:
    void add(const zv::framedata::Hologram& hologram);

private:
    std::unique_ptr<std::vector<framedata::Hologram>> m_holograms;
};

} // namespace zv
