#pragma once

// The choice of the Rytov fields of one hologram set that take part in a reconstruction. A field
// is dropped when its figures stand out from those of the set: more residues or a longer phase
// discontinuity than the set's median allows, a fringe quality clearly below that of its
// neighbours, a carrier wave off the ring its neighbours describe, or a carrier wave the medium
// cannot propagate. The fields come from illuminations taken in turn around a circle, so the
// neighbours of a field are the fields next to it in the list, the last and the first included.
// Thresholds are the larger of a multiple of the median absolute deviation and a fixed minimum,
// so a very uniform set is not thinned for tiny differences. Host code only.

#include <cuda/VectorTypes.h>
#include <framestore/FrameKinds.h>

#include <list>
#include <vector>

namespace zv::algochain {

struct RytovOutlierFilterSettings
{
    double madMultiplicator;        ///< F: multiple of the median absolute deviation
    double fqMinimumDeviation;      ///< fringe quality
    double resMinimumDeviation;     ///< residue count
    double discMinimumDeviation;    ///< discontinuity length
    double carrierMinimumDeviation; ///< carrier-wave distance from the mean position
    int window;                     ///< length of the circular median window
    double mediumIndex;             ///< refractive index of the mounting medium
    double wavelength;              ///< vacuum wavelength, in the unit of the pixel size
    int rytovHeight;                ///< rows of the (square) fields
};

/// The median of the values (the mean of the two middle ones for an even count); an empty
/// sequence throws std::logic_error "median of empty list is undefined.".
double median(const std::vector<double>& values);
double median(const std::vector<int>& values);

/// Output i is the median of the window values centred on i, positions taken modulo the count
/// (the window may wrap more than once when the sequence is shorter than the window).
std::vector<double> circularMedianFilter(const std::vector<double>& values, int window);

/// One entry per field in list order, true for the fields kept. pixelSize is the field's pixel
/// size in the sample plane. Writes its figures and the selection at trace level on "Algochain".
std::vector<bool> selectRytovFields(const std::list<framedata::RytovField>& fields, double pixelSize,
                                    const RytovOutlierFilterSettings& settings);

} // namespace zv::algochain
