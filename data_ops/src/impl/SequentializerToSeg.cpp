/*
 * Lets stitching code that writes to a sequentializer store its results in a segmentation
 * transaction instead: the target paths are ignored, and each optional callback runs after its
 * image was added.
 */
#include "data_ops/SequentializerToSeg.h"

#include <record_store/SegmentationWriteTransaction.h>

#include <utility>

namespace zv::data_ops {

// Either callback may be null, but the transaction is used unchecked and must not be.
SequentializerToSeg::SequentializerToSeg(std::shared_ptr<storage::SegmentationWriteTransaction> transaction,
                                         std::unique_ptr<FrameCallback> frameCallback,
                                         std::unique_ptr<ImageCallback> imageCallback)
    : m_transaction(std::move(transaction)), m_frameCallback(std::move(frameCallback)),
      m_imageCallback(std::move(imageCallback))
{
}

SequentializerToSeg::~SequentializerToSeg() = default;

void SequentializerToSeg::addImage(const framedata::FluoImage& image, const boost::filesystem::path&)
{
    m_transaction->addFluo(image);
    if (m_imageCallback)
        (*m_imageCallback)(image);
}

void SequentializerToSeg::addFrame(const framedata::RIPlane& plane, const boost::filesystem::path&)
{
    const auto& annotations = plane.annotations();
    m_transaction->addMip(annotations.location(), CycleId(annotations.cycleNumber().value()), plane);
    if (m_frameCallback)
        (*m_frameCallback)(plane);
}

// Nothing is buffered here, and committing is left to the owner of the transaction.
void SequentializerToSeg::clear() {}

} // namespace zv::data_ops
