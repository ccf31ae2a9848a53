#pragma once

// The closed list of chain signatures the library compiles and exports: ProcChain for every
// row, ProcChainCuda for the rows marked GPU. Each row is X(number, GPU or CPU, (Out, Param,
// In...)); Param void means no per-call parameter. Every use of the list (instantiations,
// declarations, tests) expands this one table.

#include <algochain/StainColor.h>
#include <algochain/StainProperties.h>
#include <algochain/Stainwise.h>
#include <algochain/parameters/Histogram.h>
#include <algochain/parameters/PeronaMalik.h>
#include <algochain/parameters/ResultProcChainCudaOPD3.h>
#include <algochain/parameters/ResultProcChainHologramToCalibData.h>
#include <algochain/parameters/RiToRgba.h>
#include <algochain/parameters/ThresholdingType.h>
#include <algochain/parameters/ValRange.h>

#include <cuda/VectorTypes.h>
#include <definitions/fluo/FluoChannel.h>
#include <framestore/FrameKinds.h>
#include <planedata/PlaneData.h>

#include <QMap>

#include <array>
#include <list>
#include <tuple>
#include <utility>
#include <vector>

/// The types of a row, without their parentheses.
#define ZV_PROC_CHAIN_TYPES(...) __VA_ARGS__

// clang-format off
#define ZV_PROC_CHAIN_SIGNATURES(X) \
    X(1, GPU, (unsigned char, void, unsigned char)) \
    X(2, CPU, (int, int, std::vector<int>)) \
    X(3, CPU, (int, std::tuple<int, int>, std::vector<int>)) \
    X(4, CPU, (int, void, std::vector<int>)) \
    X(5, CPU, (float, void, float)) \
    X(6, CPU, (double, ::zv::algochain::parameters::ThresholdingType, ::zv::algochain::parameters::Histogram)) \
    X(7, GPU, (double, void, ::zv::framedata::Hologram)) \
    X(8, GPU, (float*, const unsigned char*)) \
    X(9, GPU, (std::pair<float, float>, const float*)) \
    X(10, GPU, (std::pair<float, float>, void, ::zv::framedata::RIPlane)) \
    X(11, GPU, (std::pair<float*, float>, const float*, const float*)) \
    X(12, CPU, (std::pair<std::array<double, 2>, double>, const unsigned char*)) \
    X(13, CPU, (::zv::algochain::parameters::Histogram, std::array<unsigned char, 3>, ::zv::framedata::FluoImage)) \
    X(14, CPU, (::zv::algochain::parameters::Histogram, std::array<float, 3>, ::zv::framedata::RIVol)) \
    X(15, CPU, (::zv::algochain::parameters::Histogram, std::array<float, 3>, ::zv::framedata::RIGradVol)) \
    X(16, CPU, (::zv::algochain::parameters::Histogram, std::array<float, 3>, ::zv::framedata::RIPlane)) \
    X(17, GPU, (::zv::algochain::parameters::ResultProcChainCudaOPD3, const unsigned char*)) \
    X(18, GPU, (::zv::algochain::parameters::ResultProcChainHologramToCalibData, const float*)) \
    X(19, CPU, (StainProperties, Stainwise, ::zv::framedata::RIGradVol)) \
    X(20, CPU, (StainProperties, Stainwise, ::zv::framedata::RIGradPlane)) \
    X(21, CPU, (::zv::framedata::StainAlphaVol, const Stainwise&, ::zv::framedata::RIGradVol)) \
    X(22, CPU, (::zv::framedata::StainAlphaVol, int, ::zv::framedata::StainAlphaPlane)) \
    X(23, CPU, (::zv::framedata::HoloStack, int, ::zv::framedata::Hologram)) \
    X(24, CPU, (::zv::framedata::StainedRIVol, const ::zv::algochain::parameters::RiToRgba&, ::zv::framedata::RIVol)) \
    X(25, CPU, (::zv::framedata::StainedRIVol, int, ::zv::framedata::StainedRIPlane)) \
    X(26, CPU, (::zv::framedata::StainedRIVol, float, ::zv::framedata::StainedRIVol, ::zv::framedata::StainedRIVol)) \
    X(27, CPU, (::zv::framedata::StainedRIVol, std::pair<std::array<int, 3>, ::zv::annotations::VolumeAnnotations>, \
                std::vector<::zv::framedata::StainAlphaVol>)) \
    X(28, CPU, (::zv::framedata::ImagRIVol, int, ::zv::framedata::ImagRIPlane)) \
    X(29, CPU, (::zv::framedata::RIVol, int, ::zv::framedata::RIPlane)) \
    X(30, GPU, (::zv::framedata::RIVol, float, ::zv::framedata::RIVol)) \
    X(31, GPU, (::zv::framedata::RIVol, ::zv::algochain::parameters::ValRange<float2>, ::zv::framedata::RIGradVol)) \
    X(32, GPU, (::zv::framedata::RIVol, ::zv::algochain::parameters::PeronaMalik, ::zv::framedata::RIVol)) \
    X(33, CPU, (::zv::framedata::RIVol, std::array<float, 4>, ::zv::framedata::RIVol)) \
    X(34, CPU, (::zv::framedata::RIGradVol, int, ::zv::framedata::RIGradPlane)) \
    X(35, GPU, (::zv::framedata::RIGradVol, void, ::zv::framedata::RIVol)) \
    X(36, GPU, (::zv::framedata::FluoImage, ::zv::algochain::parameters::ValRange<unsigned char>, \
                ::zv::framedata::FluoImage)) \
    X(37, GPU, (::zv::framedata::FluoImage, ::zv::algochain::parameters::PeronaMalik, ::zv::framedata::FluoImage)) \
    X(38, CPU, (::zv::framedata::FluoImage, std::array<unsigned char, 4>, ::zv::framedata::FluoImage)) \
    X(39, CPU, (::zv::framedata::FluoImage, ::zv::FluoChannel, QMap<::zv::FluoChannel, ::zv::framedata::FluoImage>)) \
    X(40, CPU, (::zv::framedata::FluoImage, void, ::zv::framedata::FluoImage)) \
    X(41, CPU, (::zv::framedata::StainAlphaPlane, const Stainwise&, ::zv::framedata::RIGradPlane)) \
    X(42, CPU, (::zv::framedata::StainAlphaPlane, int, ::zv::framedata::StainAlphaVol)) \
    X(43, CPU, (::zv::framedata::StainAlphaPlane, std::tuple<StainColor, double>, ::zv::framedata::FluoImage)) \
    X(44, GPU, (::zv::framedata::SpectrumImage, void, ::zv::framedata::Hologram)) \
    X(45, CPU, (::zv::framedata::Hologram, int, ::zv::framedata::HoloStack)) \
    X(46, CPU, (::zv::framedata::StainedRIPlane, const ::zv::algochain::parameters::RiToRgba&, \
                ::zv::framedata::RIPlane)) \
    X(47, CPU, (::zv::framedata::StainedRIPlane, int, ::zv::framedata::StainedRIVol)) \
    X(48, CPU, (::zv::framedata::StainedRIPlane, float, ::zv::framedata::StainedRIPlane, \
                ::zv::framedata::StainedRIPlane)) \
    X(49, CPU, (::zv::framedata::StainedRIPlane, std::pair<std::array<int, 2>, ::zv::annotations::PlaneAnnotations>, \
                std::vector<::zv::framedata::StainAlphaPlane>)) \
    X(50, CPU, (::zv::framedata::StainedRIPlane, void, ::zv::framedata::RIPlane)) \
    X(51, CPU, (::zv::framedata::ImagRIPlane, int, ::zv::framedata::ImagRIVol)) \
    X(52, CPU, (::zv::framedata::RIPlane, int, ::zv::framedata::RIVol)) \
    X(53, GPU, (::zv::framedata::RIPlane, ::zv::algochain::parameters::PeronaMalik, ::zv::framedata::RIPlane)) \
    X(54, CPU, (::zv::framedata::RIPlane, std::array<float, 4>, ::zv::framedata::RIPlane)) \
    X(55, CPU, (::zv::framedata::RIGradPlane, int, ::zv::framedata::RIGradVol)) \
    X(56, GPU, (::zv::framedata::RytovField, void, ::zv::framedata::Hologram)) \
    X(57, GPU, (::zv::PlaneData<float>, void, ::zv::PlaneData<float2>)) \
    X(58, GPU, (std::array<float, 3>, const float*)) \
    X(59, CPU, (std::array<std::vector<double>, 4>, std::vector<std::pair<float, float>>, std::vector<float>)) \
    X(60, GPU, (std::tuple<int, int, int, float*>, float*, const std::array<double, 3>&)) \
    X(61, GPU, (std::tuple<::zv::framedata::RIVol, ::zv::framedata::ImagRIVol>, float2, ::zv::framedata::RIVol, \
                ::zv::framedata::ImagRIVol)) \
    X(62, GPU, (std::tuple<::zv::framedata::RIVol, ::zv::framedata::ImagRIVol>, \
                std::list<::zv::framedata::RytovField>)) \
    X(63, CPU, (std::vector<std::pair<int, int>>, std::vector<float>, std::vector<float>)) \
    X(64, GPU, (bool, const float*))
// clang-format on
