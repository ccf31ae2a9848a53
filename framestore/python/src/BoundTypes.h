#pragma once

// The Python classes of the module. They are registered in one place (FrameStorePy.cpp), in the
// module's order, before any member is defined, so that every signature names the Python class
// of each argument and result whichever file defines it.

#include "FrameDataIterator.h"

#include <framestore/FrameKinds.h>
#include <framestore/SerializableData.h>
#include <framestore/annotations/Annotations.h>
#include <framestore/annotations/RIVol.h>

#include <properties/GroupProperty.h>

#include <pymodule/Pybind.h>

#include <memory>

namespace zv::python::framestore {

namespace py = pybind11;

/// A frame class: Python owns the frame.
template <typename Frame>
using FrameClass = py::class_<Frame, SerializableData>;
/// The iterator of a volume class, local to the module.
template <typename Volume>
using IteratorClass = py::class_<zv::framestore::FrameDataIterator<Volume>>;

struct FrameClasses
{
    py::class_<annotations::Annotations, GroupProperty, std::shared_ptr<annotations::Annotations>> annotations;
    // Frames are never destroyed through their base (its destructor is protected): the holder of
    // the base deletes nothing, each frame class has a holder of its own.
    py::class_<SerializableData, std::unique_ptr<SerializableData, py::nodelete>> serializeData;
    py::class_<FluoImagesMap> fluoImagesMap;
    // Held like every property: the voxel size child of a record reaches Python as this class.
    py::class_<annotations::RIVol::VoxelSize, std::shared_ptr<annotations::RIVol::VoxelSize>> voxelSize;

    FrameClass<framedata::RIPlane> riPlane;
    FrameClass<framedata::ImagRIPlane> imagRIPlane;
    FrameClass<framedata::Hologram> hologram;
    FrameClass<framedata::RytovField> rytovField;
    FrameClass<framedata::WhiteLight> whiteLight;
    FrameClass<framedata::HardwareAutofocus> hardwareAutofocus;
    FrameClass<framedata::StainedRIPlane> stainedRIPlane;
    FrameClass<framedata::StainAlphaPlane> stainAlphaPlane;
    FrameClass<framedata::RIGradPlane> riGradPlane;
    FrameClass<framedata::FluoImage> fluoImage;
    FrameClass<framedata::SpectrumImage> spectrumImage;

    IteratorClass<framedata::HoloStack> holoStackIterator;
    FrameClass<framedata::HoloStack> holoStack;
    IteratorClass<framedata::RIVol> riVolIterator;
    FrameClass<framedata::RIVol> riVol;
    IteratorClass<framedata::ImagRIVol> imagRIVolIterator;
    FrameClass<framedata::ImagRIVol> imagRIVol;
    IteratorClass<framedata::StainedRIVol> stainedRIVolIterator;
    FrameClass<framedata::StainedRIVol> stainedRIVol;
    IteratorClass<framedata::StainAlphaVol> stainAlphaVolIterator;
    FrameClass<framedata::StainAlphaVol> stainAlphaVol;
    IteratorClass<framedata::RIGradVol> riGradVolIterator;
    FrameClass<framedata::RIGradVol> riGradVol;

    explicit FrameClasses(py::module_& m);
};

/// The classes' members: annotations, shapes, buffers, copies, slices and iteration.
void bindFrameClasses(FrameClasses& classes);
/// The constructors from arrays.
void bindFrameConstructors(FrameClasses& classes);
/// Volume reduction, spot detection and the slice rolls, registered after every frame class.
void bindProcessing(py::module_& m);

} // namespace zv::python::framestore
