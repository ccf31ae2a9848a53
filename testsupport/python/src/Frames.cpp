#include "Frames.h"

#include <framestore/FrameKinds.h>
#include <framestore/annotations/Annotations.h>

#include <definitions/BandPass1024.h>
#include <definitions/fluo/FluoParameters.h>

#include <cuda/VectorTypes.h>

#include <pybind11/stl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace zv::testsupport {
namespace {

namespace fd = framedata;
namespace an = annotations;

/// Element k of the storage: k in the element type (bytes wrap), float2 (k, k + 0.5).
template <typename T>
T element(std::size_t k)
{
    if constexpr (std::is_same_v<T, float2>)
        return float2{static_cast<float>(k), static_cast<float>(k) + 0.5f};
    else
        return static_cast<T>(k);
}

/// Every record of the frames made here has the cycle number 7.
an::Annotations base()
{
    an::Annotations record;
    record.cycleNumber().setValue(7);
    return record;
}

an::RIVol riVolRecord()
{
    const an::RIVol::VoxelSize voxel(Distance(1e-7), Distance(2e-7), Distance(3e-7));
    return an::RIVol(voxel, 4, "water", RIType(1.333), RIType(1.3), RIType(1.5), false, false, 0, 0.0, base());
}

an::VolumeAnnotations stainedRecord()
{
    const an::VolumeAnnotations::VoxelSize voxel(Distance(1e-7), Distance(2e-7), Distance(3e-7));
    return an::VolumeAnnotations(voxel, 4, RIType(1.3), RIType(1.5), 0.0, 1.0, base());
}

an::HoloStack holoStackRecord()
{
    return an::HoloStack(BandPass1024(1.0, 2.0, 3.0, "BandPass"), base());
}

an::RIGradVol riGradRecord()
{
    return an::RIGradVol(riVolRecord(), 0.0, 1.0, 0.0, 1.0);
}

FluoParameters fluoParameters(FluoChannel channel)
{
    return FluoParameters(channel, 1, std::chrono::duration<double>(0.1), 10, 20, DistanceMicrometres(0.0));
}

template <typename Frame, typename Record>
Frame makeFrame(const std::vector<int>& shape, const Record& record, std::size_t first = 0)
{
    using T = typename Frame::ElementType;
    if (shape.size() != Frame::Dims)
        throw std::invalid_argument("a frame of " + std::to_string(Frame::Dims) + " dimensions");
    typename Frame::Dimensions dims{};
    std::size_t count = 1;
    for (std::size_t axis = 0; axis < Frame::Dims; ++axis) {
        dims[axis] = shape[axis];
        count *= static_cast<std::size_t>(shape[axis]);
    }
    auto data = std::make_unique<T[]>(count);
    for (std::size_t k = 0; k < count; ++k)
        data[k] = element<T>(first + k);
    return Frame(dims, std::move(data), record);
}

template <typename Frame, typename Record>
std::function<py::object(const std::vector<int>&)> maker(Record (*record)())
{
    return [record](const std::vector<int>& shape) { return py::cast(makeFrame<Frame>(shape, record())); };
}

const std::map<std::string, std::function<py::object(const std::vector<int>&)>>& makers()
{
    static const std::map<std::string, std::function<py::object(const std::vector<int>&)>> table{
        {"RIPlane", maker<fd::RIPlane>(+[] { return an::RIPlane(riVolRecord(), 0); })},
        {"ImagRIPlane", maker<fd::ImagRIPlane>(+[] { return an::RIPlane(riVolRecord(), 0); })},
        {"Hologram", maker<fd::Hologram>(+[] { return an::Hologram(holoStackRecord(), 0); })},
        {"RytovField",
         maker<fd::RytovField>(+[] { return an::RytovField(1.0, 2.0, 3.0, 4.0, 5.0, 6, 0.5, 8, base()); })},
        {"WhiteLight", maker<fd::WhiteLight>(&base)},
        {"HardwareAutofocus",
         maker<fd::HardwareAutofocus>(+[] { return an::HardwareAutofocus(0.5, 1.0, 2.0, 3, base()); })},
        {"StainedRIPlane", maker<fd::StainedRIPlane>(+[] { return an::PlaneAnnotations(stainedRecord(), 0); })},
        {"StainAlphaPlane",
         maker<fd::StainAlphaPlane>(+[] { return an::StainedPlane(an::StainedVol("red", base()), 0); })},
        {"RIGradPlane", maker<fd::RIGradPlane>(+[] { return an::RIGradPlane(riGradRecord(), 0); })},
        {"FluoImage", maker<fd::FluoImage>(+[] { return FluoAnnotations(fluoParameters(FluoChannel::GFP), base()); })},
        {"SpectrumImage", maker<fd::SpectrumImage>(&base)},
        {"HoloStack", maker<fd::HoloStack>(&holoStackRecord)},
        {"RIVol", maker<fd::RIVol>(&riVolRecord)},
        {"ImagRIVol", maker<fd::ImagRIVol>(&riVolRecord)},
        {"StainedRIVol", maker<fd::StainedRIVol>(&stainedRecord)},
        {"StainAlphaVol", maker<fd::StainAlphaVol>(+[] { return an::StainedVol("red", base()); })},
        {"RIGradVol", maker<fd::RIGradVol>(&riGradRecord)},
    };
    return table;
}

template <typename Frame>
void defineStorageAddress(py::module_& module)
{
    module.def("storage_address", [](const Frame& frame) { return reinterpret_cast<std::uintptr_t>(frame.data()); });
}

template <typename... Frames>
void defineStorageAddresses(py::module_& module)
{
    (defineStorageAddress<Frames>(module), ...);
}

} // namespace

void defineFrames(py::module_& module)
{
    // The frame classes are FrameStorePy's: it is loaded before a frame is handed out.
    module.def(
        "frame",
        [](const std::string& kind, const std::vector<int>& shape) {
            py::module_::import("FrameStorePy");
            const auto found = makers().find(kind);
            if (found == makers().end())
                throw std::invalid_argument("no frame class " + kind);
            return found->second(shape);
        },
        py::arg("kind"), py::arg("shape"));
    module.def("frame_kinds", [] {
        std::vector<std::string> kinds;
        for (const auto& [kind, make] : makers())
            kinds.push_back(kind);
        return kinds;
    });
    defineStorageAddresses<fd::RIPlane, fd::ImagRIPlane, fd::Hologram, fd::RytovField, fd::WhiteLight,
                           fd::HardwareAutofocus, fd::StainedRIPlane, fd::StainAlphaPlane, fd::RIGradPlane,
                           fd::FluoImage, fd::SpectrumImage, fd::HoloStack, fd::RIVol, fd::ImagRIVol, fd::StainedRIVol,
                           fd::StainAlphaVol, fd::RIGradVol>(module);
    // Image i of the map (in the order given) holds the elements 100 i, 100 i + 1, ...
    module.def(
        "fluo_images_map",
        [](const std::vector<FluoChannel>& channels, const std::vector<int>& shape) {
            py::module_::import("FrameStorePy");
            FluoImagesMap map;
            std::size_t first = 0;
            for (const auto channel : channels) {
                map.insert(channel,
                           makeFrame<fd::FluoImage>(shape, FluoAnnotations(fluoParameters(channel), base()), first));
                first += 100;
            }
            return map;
        },
        py::arg("channels"), py::arg("shape"));
}

} // namespace zv::testsupport
