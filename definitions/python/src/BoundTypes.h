#pragma once

// The Python classes of the module and the files that define their members. The classes are
// registered in one place (DefinitionsPy.cpp), in the module's order, so that each signature
// names the Python class of every argument whichever file defines it.

#include <definitions/BandPass1024.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/algorithm/HardwareAutofocusSettings.h>
#include <definitions/algorithm/MipSettings.h>
#include <definitions/algorithm/ReconstructionData.h>
#include <definitions/algorithm/ReconstructionSettings.h>
#include <definitions/algorithm/RegularizationSettings.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/fluo/FluoChannel.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/stage/CoordinateSystem.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/Position.h>
#include <definitions/stage/WellAddress.h>
#include <definitions/stage/WellPlate.h>
#include <definitions/stage/WellplateCatalogue.h>

#include <properties/GroupProperty.h>
#include <properties/composite_types/Dim2DProperty.h>
#include <properties/composite_types/Dim3DProperty.h>
#include <properties/composite_types/Size2DProperty.h>
#include <properties/composite_types/Size3DProperty.h>

#include <pymodule/Pybind.h>

#include <memory>

namespace zv::python::definitions {

namespace py = pybind11;

/// A record class: held through a std::shared_ptr, so that Python and the library share one object.
template <typename T, typename Base>
using RecordClass = py::class_<T, Base, std::shared_ptr<T>>;
/// A class of objects that only Python holds.
template <typename T>
using UniqueClass = py::class_<T, std::unique_ptr<T>>;

struct FluoClasses
{
    py::enum_<FluoChannel> channel;
    RecordClass<FluoParameters, GroupProperty> parameters;
    RecordClass<FluoParametersList, GroupProperty> list;

    explicit FluoClasses(py::module_& m);
};

/// The registry of mounting media as a mapping: the object holds nothing, each call goes to the
/// process-wide registry.
struct MountingMediumCatalogue
{
};

struct AcquisitionClasses
{
    RecordClass<AcquisitionSettings, GroupProperty> settings;
    RecordClass<SetupMetadata, GroupProperty> setupMetadata;
    RecordClass<acquisition::GridScan, GroupProperty> gridScan;
    RecordClass<acquisition::ParametrizedArea, GroupProperty> area;
    RecordClass<BandPass1024, GroupProperty> bandPass;
    RecordClass<acquisition::ParametrizedAreaList, GroupProperty> areaList;
    UniqueClass<MountingMediumCatalogue> mountingMedia;

    explicit AcquisitionClasses(py::module_& m);
};

struct AlgorithmClasses
{
    RecordClass<ReconstructionData, GroupProperty> reconstructionData;
    RecordClass<ReconstructionData::HoloDimensions, Dim2DProperty> holoDimensions;
    RecordClass<ReconstructionData::FourierFilter, GroupProperty> fourierFilter;
    RecordClass<ReconstructionData::CameraPixelSize, Size2DProperty> cameraPixelSize;
    RecordClass<ReconstructionSettings, GroupProperty> reconstructionSettings;
    RecordClass<ReconstructionSettings::TargetDimensions, Dim3DProperty> targetDimensions;
    RecordClass<RegularizationSettings, GroupProperty> regularizationSettings;
    UniqueClass<AlgorithmSettings> algorithmSettings;
    RecordClass<MipSettings, GroupProperty> mipSettings;
    RecordClass<HardwareAutofocusSettings, GroupProperty> autofocusSettings;

    explicit AlgorithmClasses(py::module_& m);
};

void bindFluo(FluoClasses& classes);
void bindAlgorithm(AlgorithmClasses& classes);
/// Registers the configuration classes and defines their members.
void bindAppConfig(py::module_& m);
void bindAcquisition(AcquisitionClasses& classes);

struct PlaceClasses
{
    RecordClass<Position, Size3DProperty> position;
    RecordClass<WellAddress, Dim2DProperty> wellAddress;
    RecordClass<Location, GroupProperty> location;
    RecordClass<LocationList, GroupProperty> locationList;
    py::enum_<WellplateType> wellplateType;
    py::enum_<IncubatorType> incubatorType;
    RecordClass<CoordinateSystem::CayleyVector, GroupProperty> cayleyVector;
    RecordClass<CoordinateSystem, GroupProperty> coordinateSystem;
    RecordClass<WellPlate, GroupProperty> wellPlate;
    UniqueClass<stage::WellplateCatalogue> wellplateCatalogue;

    explicit PlaceClasses(py::module_& m);
};

void bindPlaces(PlaceClasses& classes);

} // namespace zv::python::definitions
