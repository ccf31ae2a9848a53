#pragma once

#include <pymodule/Pybind.h>

namespace zv::testsupport {

/// frame, a frame of any class of FrameStorePy made by the frame library; storage_address, where
/// a frame's elements lie; fluo_images_map, a map of fluorescence images.
void defineFrames(pybind11::module_& module);

} // namespace zv::testsupport
