#pragma once

#include <algochain/StainColor.h>
#include <algochain/StainRegion.h>

#include <string>

/// One digital stain: the voxels whose index and gradient norm fall into its region, painted in
/// its colour with its opacity.
struct Stainwise
{
    StainColor color{255, 0, 0};
    double alpha = 0.5;
    double hardness = 0.5;
    StainRegion stainRegion;
    int id = -1;
    std::string name = "Cell";
    bool isVisible = true;
    bool asBackground = false;
    double riShift = 0.0;
};
