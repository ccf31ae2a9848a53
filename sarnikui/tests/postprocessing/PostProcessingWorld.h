#pragma once

// The world of the post-processing window's tests: one post-processing manager for the whole
// program, fed from a small acquisition written into a temporary folder (at 0 s a 64 x 64 x 8
// refractive-index volume with two populations, around 1.34 and 1.37, and one DAPI image), its
// stages running on the GPU layer's host back-end with the thread-pool scheduler.

#include "SarnikuiTestSupport.h"

#include <sarnikui/widgets/postprocessing/Definitions.h>

#include <api/PostProcessingManager.h>
#include <framestore/FrameKinds.h>

#include <QWidget>

#include <memory>
#include <string>

namespace zv::sarnikui::test {

inline constexpr int PP_SLICES = 8;
inline constexpr int PP_SIDE = 64;

inline const postpro::DetailedContentType RI_CONTENT{ContentType::RI, FluoChannel::INVALID};
inline postpro::DetailedContentType fluoContent(FluoChannel channel)
{
    return {ContentType::Fluo, channel};
}

/// The volume written into the acquisition: a noisy medium of 1.34 around a noisy disc of 1.37
/// through every plane; its record's range is the range of its voxels.
framedata::RIVol bimodalVolume(const Location& location = annotations::Annotations().location());

/// The manager, bound to the acquisition's frame; made on first use, ended after the last test.
PostProcessingManager& manager();
/// The pipeline of a content, back at its unprocessed entry.
postprocessing::Pipeline& resetPipeline(const postpro::DetailedContentType& content);

/// The child of parent named name, failing the test when there is none.
template <class T>
T* child(const QWidget& parent, const char* name)
{
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

} // namespace zv::sarnikui::test
