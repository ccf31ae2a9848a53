#pragma once

// Stores every image in an open .seg write transaction and hands each stored image to a
// callback. It never ends the transaction: its creator commits or rolls back.

#include <data_ops/ISequentializer.h>

#include <functional>
#include <memory>

namespace zv::storage {
class SegmentationWriteTransaction;
}

namespace zv::data_ops {

class SequentializerToSeg : public ISequentializer
{
public:
    using FrameCallback = std::function<void(const framedata::RIPlane&)>;
    using ImageCallback = std::function<void(const framedata::FluoImage&)>;

    /// Either callback may be null.
    SequentializerToSeg(std::shared_ptr<storage::SegmentationWriteTransaction> transaction,
                        std::unique_ptr<FrameCallback> frameCallback, std::unique_ptr<ImageCallback> imageCallback);
    ~SequentializerToSeg() override;

    /// The target is not used.
    void addImage(const framedata::FluoImage& image, const boost::filesystem::path& target) override;
    /// Stored under the location and cycle of the plane's annotations; the target is not used.
    void addFrame(const framedata::RIPlane& plane, const boost::filesystem::path& target) override;
    void clear() override;

private:
    std::shared_ptr<storage::SegmentationWriteTransaction> m_transaction;
    std::unique_ptr<FrameCallback> m_frameCallback;
    std::unique_ptr<ImageCallback> m_imageCallback;
};

} // namespace zv::data_ops
