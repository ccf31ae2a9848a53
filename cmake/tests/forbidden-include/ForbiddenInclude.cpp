// Checked by the layering tests as if it were a source of the tools library: the frame library
// lies above it, so the include check must refuse this include.
#include <framestore/FrameData.h>
