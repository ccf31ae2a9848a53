#pragma once

namespace zv {

/// The kind of image content of a frame, paired with a fluorescence channel (FluoChannel::INVALID
/// for every content but Fluo) wherever an image is named.
enum class ContentType : int
{
    RI = 0,
    Fluo = 1,
    Stained = 2,
    Overlayed = 3,
    FluoMix = 4,
    Staining3DRendering = 5,
    RI3DRendering = 6,
    MIP = 7,
    WhiteLight = 8,
};

} // namespace zv
