#pragma once

// A sink for a sequence of 2-D images: pages of multi-page TIFF files (Sequentializer) or rows
// of an open .seg write transaction (SequentializerToSeg).

#include <framestore/FrameKinds.h>

#include <boost/filesystem/path.hpp>

namespace zv::data_ops {

class ISequentializer
{
public:
    virtual ~ISequentializer() = default;

    /// A fluorescence image, appended to the target.
    virtual void addImage(const framedata::FluoImage& image, const boost::filesystem::path& target) = 0;
    /// A refractive-index plane, appended to the target.
    virtual void addFrame(const framedata::RIPlane& plane, const boost::filesystem::path& target) = 0;
    virtual void clear() = 0;
};

} // namespace zv::data_ops
