#pragma once

// The iterator over the slices of a volume that Python's for loops use.

namespace zv::framestore {

/// A copy of the volume (sharing its voxels, so the iterator outlives the Python volume) and the
/// index of the next slice.
template <typename Volume>
struct FrameDataIterator
{
    Volume volume;
    int next = 0;

    bool done() const { return next >= volume.dims()[0]; }
    /// The next slice as Volume::slice gives it; the caller checks done() first.
    auto advance() { return volume.slice(next++); }
};

} // namespace zv::framestore
