/*
 * Binds each frame alias to its element type, dimensions, code and record class, and tells
 * FrameData3D::slice() which plane to build from a volume. The lookup goes by the volume's
 * frame-type code: slice() reads the code and record class of the plane from SliceKind and
 * constructs that record from the volume's record and the slice index. SliceKind has no general
 * definition, so a new volume kind compiles without a specialization until something calls slice()
 * on it. The fluorescence map holds a single image per channel key, so inserting a channel again
 * replaces its earlier image.
 */
#pragma once

// The frame kinds of the system: element type, dimensions, frame-type code and record of each,
// the plane kind that every volume kind slices into, and the fluorescence images of one step.
// Two kinds may share a record class (RIVol and ImagRIVol); they differ by code only.

#include <framestore/FrameData.h>
#include <framestore/annotations/Annotations.h>
#include <framestore/annotations/DevelAnnotations.h>
#include <framestore/annotations/DevelStackAnnotations.h>
#include <framestore/annotations/FluoAnnotations.h>
#include <framestore/annotations/HardwareAutofocus.h>
#include <framestore/annotations/HoloStack.h>
#include <framestore/annotations/Hologram.h>
#include <framestore/annotations/PlaneAnnotations.h>
#include <framestore/annotations/RIGradPlane.h>
#include <framestore/annotations/RIGradVol.h>
#include <framestore/annotations/RIPlane.h>
#include <framestore/annotations/RIVol.h>
#include <framestore/annotations/RytovField.h>
#include <framestore/annotations/StainedPlane.h>
#include <framestore/annotations/StainedVol.h>
#include <framestore/annotations/VolumeAnnotations.h>

#include <cuda/VectorTypes.h>
#include <definitions/fluo/FluoChannel.h>

#include <QMap>

namespace zv::framedata {

using HoloStack = FrameData3D<unsigned char, FrameDataType::HologramStack, annotations::HoloStack>;
using Hologram = FrameData<unsigned char, 2, FrameDataType::Hologram, annotations::Hologram>;
using RIVol = FrameData3D<float, FrameDataType::RIVolume, annotations::RIVol>;
using RIPlane = FrameData<float, 2, FrameDataType::RIPlane, annotations::RIPlane>;
using RytovField = FrameData<float2, 2, FrameDataType::RytovField, annotations::RytovField>;
using StainedRIVol = FrameData3D<unsigned int, FrameDataType::StainedRIVolume, annotations::VolumeAnnotations>;
using StainedRIPlane = FrameData<unsigned int, 2, FrameDataType::StainedRIPlane, annotations::PlaneAnnotations>;
using WhiteLight = FrameData<unsigned char, 2, FrameDataType::WhiteLight, annotations::Annotations>;
using FluoImage = FrameData<unsigned char, 2, FrameDataType::Fluorescence, FluoAnnotations>;
using HardwareAutofocus = FrameData<unsigned char, 2, FrameDataType::HardwareAutofocus, annotations::HardwareAutofocus>;
using StainAlphaVol = FrameData3D<unsigned char, FrameDataType::StainAlphaVolume, annotations::StainedVol>;
using StainAlphaPlane = FrameData<unsigned char, 2, FrameDataType::StainAlphaPlane, annotations::StainedPlane>;
using RIGradVol = FrameData3D<float2, FrameDataType::RIGradientVolume, annotations::RIGradVol>;
using RIGradPlane = FrameData<float2, 2, FrameDataType::RIGradientPlane, annotations::RIGradPlane>;
using SpectrumImage = FrameData<unsigned char, 2, FrameDataType::SpectrumImage, annotations::Annotations>;
using ImagRIVol = FrameData3D<float, FrameDataType::ImagRIVolume, annotations::RIVol>;
using ImagRIPlane = FrameData<float, 2, FrameDataType::ImagRIPlane, annotations::RIPlane>;
using DevelStack = FrameData3D<unsigned char, FrameDataType::DevelStack, DevelStackAnnotations>;
// The development image has no alias of its own: it is what a DevelStack slices into.

template <>
struct SliceKind<FrameDataType::HologramStack>
{
    // The element type is not stated here because slice() reuses the volume's. The result is the
    // Hologram alias only while both aliases use unsigned char; changing one alone makes slice()
    // return a different type.
    static constexpr FrameDataType type = FrameDataType::Hologram;
    using Annotations = annotations::Hologram;
};
// For a volume of {50, 200, 300}, slice(2) copies the 60000 elements starting at 120000 into a
// {200, 300} frame with code 201.
template <>
struct SliceKind<FrameDataType::RIVolume>
{
    static constexpr FrameDataType type = FrameDataType::RIPlane;
    using Annotations = annotations::RIPlane;
};
// Both stained RI kinds carry the general volume and plane records; the StainedVol and
// StainedPlane records belong to the stain alpha kinds.
template <>
struct SliceKind<FrameDataType::StainedRIVolume>
{
    static constexpr FrameDataType type = FrameDataType::StainedRIPlane;
    using Annotations = annotations::PlaneAnnotations;
};
template <>
struct SliceKind<FrameDataType::StainAlphaVolume>
{
    static constexpr FrameDataType type = FrameDataType::StainAlphaPlane;
    using Annotations = annotations::StainedPlane;
};
template <>
struct SliceKind<FrameDataType::RIGradientVolume>
{
    static constexpr FrameDataType type = FrameDataType::RIGradientPlane;
    using Annotations = annotations::RIGradPlane;
};
// The record class is the same as for RIVolume, so code 601 alone keeps these planes a separate
// C++ type from RIPlane. A lookup by record class could not tell the two volumes apart.
template <>
struct SliceKind<FrameDataType::ImagRIVolume>
{
    static constexpr FrameDataType type = FrameDataType::ImagRIPlane;
    using Annotations = annotations::RIPlane;
};
// The plane record is built by the DevelAnnotations constructor that takes the stack's record and
// the zero-based index, so slice(0) gives a frame with code 10101 whose "index" is 0.
template <>
struct SliceKind<FrameDataType::DevelStack>
{
    static constexpr FrameDataType type = FrameDataType::DevelImage;
    using Annotations = DevelAnnotations;
};

} // namespace zv::framedata

namespace zv {

/// The fluorescence images of one acquisition step, one per channel.
using FluoImagesMap = QMap<FluoChannel, framedata::FluoImage>;

} // namespace zv
