/*
 * Registers RenderingParams with Qt's meta-type system under its fully qualified name.
 */
#include "rendering/RenderingMetaTypes.h"

namespace zv {

void registerRenderingMetaTypes()
{
    qRegisterMetaType<Rendering::RenderingParams>("zv::Rendering::RenderingParams");
}

} // namespace zv
