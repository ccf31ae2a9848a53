// The chains of the algorithm library for Python scripts: one library object per Python object,
// each method forwarding to one operation of it. Frames, settings records and planes are the
// classes of FrameStorePy, DefinitionsPy and ZvToolsPy. Every call holds the interpreter lock for
// its whole duration, GPU work included; nothing here serialises the chains against each other.

#include "procchains.h"

#include "Dimensions.h"
#include "PhaseUnwrap.h"

#include <algochain/VolumeGenerator.h>
#include <algochain/bestFocusFinder/BestFocusFinderFactory.h>
#include <algochain/procchain/ProcChainCudaBackPropagate.h>
#include <algochain/procchain/ProcChainCudaOPD3.h>
#include <algochain/procchain/ProcChainCudaRegularize.h>
#include <algochain/procchain/ProcChainHoloToGPU.h>
#include <algochain/procchain/ProcChainHologramToCalibData.h>
#include <algochain/procchain/ProcChainRytovMulti.h>

#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/algorithm/ReconstructionData.h>
#include <definitions/algorithm/ReconstructionSettings.h>
#include <framestore/FrameKinds.h>
#include <logging/Logger.h>
#include <planedata/PlaneData.h>

#include <pybind11/stl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

namespace zv::python::algochain {

namespace {

namespace py = pybind11;
namespace chains = zv::algochain;

using Plane = PlaneData<float>;
using BytePlane = PlaneData<unsigned char>;

std::array<long long, 2> planeExtents(const BytePlane& plane)
{
    return {plane.width(), plane.height()};
}

/// (rows, columns) of a chain as width x height.
std::array<long long, 2> extents(const std::array<std::size_t, 2>& dims)
{
    return {static_cast<long long>(dims[1]), static_cast<long long>(dims[0])};
}

/// The library's finder gives no access to the dimensions it was built for: the binding keeps
/// them to check each volume against them.
struct FocusFinder
{
    std::unique_ptr<IBestFocusFinder> finder;
    std::array<int, 3> dims; ///< depth, height, width

    int apply(const framedata::RIVol& volume) const
    {
        const auto& given = volume.dims();
        requireExtents<3>({dims[2], dims[1], dims[0]}, {given[2], given[1], given[0]});
        return finder->find(volume.data());
    }
};

struct CudaOPD3
{
    CudaOPD3(std::size_t dimM, std::size_t dimN, const std::array<float, 2>& pixelSizeInMeter, float waveNumberPerMeter,
             bool saveMapsForDev, float sigmaObj, float sigmaGabor, float sigmaTotalVis)
        : chain(dimM, dimN, pixelSizeInMeter, waveNumberPerMeter, saveMapsForDev, sigmaObj, sigmaGabor, sigmaTotalVis),
          dims{dimM, dimN}
    {
    }

    chains::ProcChainCudaOPD3 chain;
    std::array<std::size_t, 2> dims; ///< rows, columns

    chains::parameters::ResultProcChainCudaOPD3 apply(const BytePlane& hologram) const
    {
        requireExtents<2>(extents(dims), planeExtents(hologram));
        return chain(hologram.constData());
    }
};

struct HologramToGPU
{
    explicit HologramToGPU(const std::array<std::size_t, 2>& holoDims) : chain(holoDims), dims(holoDims) {}

    chains::ProcChainHoloToGPU chain;
    std::array<std::size_t, 2> dims; ///< rows, columns
};

struct HologramToCalibData
{
    HologramToCalibData(const std::array<std::size_t, 2>& holoDims,
                        const ReconstructionData::CameraPixelSize& pixelSize, float waveNumberPerMeter,
                        bool saveMapsForDev, int radius)
        : chain(holoDims, pixelSize, waveNumberPerMeter, saveMapsForDev, radius), dims(holoDims)
    {
    }

    chains::ProcChainHologramToCalibData chain;
    std::array<std::size_t, 2> dims; ///< rows, columns

    chains::parameters::ResultProcChainHologramToCalibData apply(HologramToGPU& upload, const BytePlane& hologram,
                                                                 bool withOpd) const
    {
        // The upload reads the plane into a buffer of its own size, which this chain then reads
        // at its size: all three must agree.
        requireExtents<2>(extents(upload.dims), planeExtents(hologram));
        requireExtents<2>(extents(dims), extents(upload.dims));
        // The result holds host copies only: the buffer of the previous call is taken again, so
        // that repeated calls do not grow the upload chain's pool.
        upload.chain.reset();
        const float* buffer = upload.chain(hologram.constData());
        return chain(buffer, withOpd);
    }
};

/// A read-only plane field: None when empty, else the plane inside the result, which the
/// returned object keeps alive.
template <typename Result>
void definePlaneField(py::class_<Result>& cls, const char* name, std::optional<Plane> Result::*field, const char* doc)
{
    cls.def_property_readonly(
        name,
        [field](const Result& result) -> const Plane* {
            const auto& plane = result.*field;
            return plane ? &*plane : nullptr;
        },
        py::return_value_policy::reference_internal, doc);
}

void bindResults(py::class_<chains::parameters::ResultProcChainCudaOPD3>& opd3,
                 py::class_<chains::parameters::ResultProcChainHologramToCalibData>& calibData)
{
    using Opd3 = chains::parameters::ResultProcChainCudaOPD3;
    opd3.def_readonly("opd_corr", &Opd3::opd_corr, "Visibility map offset in OPD step")
        .def_readonly("mean_coherence", &Opd3::mean_coherence, "Mean coherence")
        .def_readonly("max_coord_projected_on_cw", &Opd3::max_coord_projected_on_cw, "Visibility map offset in pixels");
    definePlaneField(opd3, "blurred_holo", &Opd3::blurred_holo,
                     "Gaussian filtered hologram giving the local hologram average");
    definePlaneField(opd3, "cw_map_float", &Opd3::cw_map_float, "Visibility map");
    definePlaneField(opd3, "total_visibility_map_float", &Opd3::total_visibility_map_float,
                     "Local total interference visibility");

    using Calib = chains::parameters::ResultProcChainHologramToCalibData;
    calibData.def_readonly("opd_corr", &Calib::opd_corr, "Visibility map offset in OPD step")
        .def_readonly("mean_coherence", &Calib::mean_coherence, "Mean coherence");
    definePlaneField(calibData, "total_visibility_map_float", &Calib::total_visibility_map_float,
                     "Local total interference visibility");
    definePlaneField(calibData, "coherence_map_float", &Calib::coherence_map_float, "Coherence map");
}

} // namespace

void bindProcChains(py::module_& m)
{
    const auto log = logger::getLogger("Algochain");
    log->warn("{}:{} Cuda ProcChains aren't protected against concurrent execution on the GPU which may cause "
              "crashes. Use at your own risk, or use Processing instead of AlgoChain.",
              ZV_HERE);
    log->info("{}:{} Initializing a ProcChain will allocate memory, possibly on the GPU. Don't initialize too many "
              "of them at once or it will cause a crash.",
              ZV_HERE);

    using framedata::HoloStack;
    using framedata::ImagRIVol;
    using framedata::RIVol;
    using framedata::RytovField;

    py::enum_<VolumeGeneratorType>(m, "VolumeGeneratorType")
        .value("GPU", VolumeGeneratorType::GPU)
        .value("CPU", VolumeGeneratorType::CPU);

    // Every class is registered before any member, so that each signature names the Python class
    // of its arguments and results.
    py::class_<FocusFinder> focusFinder(m, "FocusFinder");
    py::class_<chains::ProcChainCudaRegularize<float2>> regularize(m, "CudaRegularize");
    py::class_<chains::ProcChainCudaBackPropagate> backPropagate(m, "CudaBackPropagate");
    py::class_<chains::ProcChainRytovMulti> rytovMulti(m, "CudaRytovMulti");
    py::class_<chains::PhaseUnwrap> phaseUnwrap(m, "PhaseUnwrap");
    py::class_<chains::VolumeGenerator> volumeGenerator(m, "VolumeGenerator");
    py::class_<chains::parameters::ResultProcChainCudaOPD3> resultOpd3(m, "ResultCudaOPD3");
    py::class_<CudaOPD3> opd3(m, "CudaOPD3");
    py::class_<chains::parameters::ResultProcChainHologramToCalibData> resultCalibData(m, "ResultHologramToCalibData");
    py::class_<HologramToCalibData> calibData(m, "HologramToCalibData");
    py::class_<HologramToGPU> upload(m, "HologramToGPU");

    // A kind for which the factory builds nothing gives an empty pointer, which the binding
    // library refuses with its TypeError.
    focusFinder
        .def(py::init(
            [](VolumeGeneratorType type, const std::array<int, 3>& dims, double value) -> std::unique_ptr<FocusFinder> {
                auto finder = bestFocusFinderFactory(type, dims, value);
                if (!finder)
                    return nullptr;
                return std::make_unique<FocusFinder>(FocusFinder{std::move(finder), dims});
            }))
        .def("apply", &FocusFinder::apply);

    regularize
        .def(py::init<std::array<int, 3>, double, double, double, float, int, int, const double&, const int&,
                      const int&, const double&, const double&, const bool&>(),
             py::arg("volDims"), py::arg("bandpassRadius"), py::arg("wavelength"), py::arg("mmRI"),
             py::arg("normThreshold"), py::arg("unconvergedPixelsThreshold"), py::arg("maxIterations"),
             py::arg("fourierWindowRadius"), py::arg("fourierWindowBottom"), py::arg("fourierWindowTop"),
             py::arg("fourierWindowRadialApod"), py::arg("fourierWindowAxialApod"), py::arg("nonPositivity"))
        // The medium is the first volume's, whatever the chain was built with.
        .def("apply", [](const chains::ProcChainCudaRegularize<float2>& chain, const RIVol& real,
                         const ImagRIVol& imaginary) {
            const auto medium = static_cast<float>(static_cast<double>(real.annotations().mountingMediumRI().value()));
            return chain(make_float2(medium, 0.0f), RIVol(real), ImagRIVol(imaginary));
        });

    backPropagate
        .def(py::init<const ReconstructionSettings&, const ReconstructionData&>(), py::arg("settings"), py::arg("data"))
        .def("apply", [](const chains::ProcChainCudaBackPropagate& chain, std::list<RytovField> fields) {
            return chain(std::move(fields));
        });

    rytovMulti
        .def(py::init<std::uint8_t, std::uint8_t, int, int, int, int, float, int>(), py::arg("gpuBuffers"),
             py::arg("holoSteps"), py::arg("holoDimX"), py::arg("holoDimY"), py::arg("rytovDimX"), py::arg("rytovDimY"),
             py::arg("apodization"), py::arg("maxWrappedPixels"))
        .def("apply", [](chains::ProcChainRytovMulti& chain, const HoloStack& stack) { return chain.run(stack); });

    // The array form takes NumPy arrays only: no other sequence is converted into one.
    phaseUnwrap.def(py::init<int, int>(), py::arg("hologramPixelsX"), py::arg("hologramPixelsY"))
        .def("apply", &chains::PhaseUnwrap::apply)
        .def("unwrap", py::overload_cast<const Plane&>(&chains::PhaseUnwrap::unwrap))
        .def("unwrap", py::overload_cast<const py::array&>(&chains::PhaseUnwrap::unwrap), py::arg().noconvert());

    volumeGenerator.def(py::init<const AlgorithmSettings&, unsigned char>(), py::arg("settings"), py::arg("step"))
        .def("run", py::overload_cast<const HoloStack&>(&chains::VolumeGenerator::run))
        .def("enable_digital_refocus", &chains::VolumeGenerator::enableDigitalRefocus)
        .def_property_readonly("result", &chains::VolumeGenerator::getResult);

    bindResults(resultOpd3, resultCalibData);

    opd3.def(py::init<std::size_t, std::size_t, const std::array<float, 2>&, float, bool, float, float, float>(),
             py::arg("dimM"), py::arg("dimN"), py::arg("pixelSizeInMeter"), py::arg("waveNumberPerMeter"),
             py::arg("saveMapsForDev"), py::arg("sigmaObj"), py::arg("sigmaGabor"), py::arg("sigmaTotalVis"))
        .def("apply", &CudaOPD3::apply);

    calibData
        .def(
            py::init<const std::array<std::size_t, 2>&, const ReconstructionData::CameraPixelSize&, float, bool, int>(),
            py::arg("holoDims"), py::arg("pixelSize"), py::arg("waveNumberPerMeter"), py::arg("saveMapsForDev"),
            py::arg("radius"))
        .def("apply", &HologramToCalibData::apply);

    upload.def(py::init<const std::array<std::size_t, 2>&>(), py::arg("holoDims"));
}

} // namespace zv::python::algochain
