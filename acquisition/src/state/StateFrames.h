#pragma once

// The frames the states hand on, made from the microscope's image planes.

#include <planedata/PlaneData.h>

#include <array>
#include <cstring>
#include <memory>

namespace zv::acquisition {

/// A frame of the plane's geometry on a copy of its pixels, with annotations.
template <class Frame, class Annotations>
Frame frameOfPlane(const PlaneData<unsigned char>& plane, const Annotations& annotations)
{
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(plane.elementCount());
    if (plane.elementCount() > 0)
        std::memcpy(buffer.get(), plane.constData(), plane.elementCount());
    return Frame(std::array<int, 2>{plane.height(), plane.width()}, std::move(buffer), annotations);
}

} // namespace zv::acquisition
