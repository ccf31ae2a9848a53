#pragma once

/// What one stain selects in a volume: the means of the selected voxels, their volume in cubic
/// metres and their count.
struct StainProperties
{
    int stainId = -1;
    double meanIndex = 0;
    double meanGradNorm = 0;
    double volume = 0;
    int voxelCount = 0;
};
