#pragma once

#include <algochain/StainColor.h>
#include <algochain/StainRegion.h>

#include <QMetaType>

#include <boost/optional.hpp>

#include <string>

/// One digital stain: the voxels whose index and gradient norm fall into its region, painted in
/// its colour with its opacity. The field names are the keys under which stains are stored.
struct Stainwise
{
    /// Every field equal, doubles exactly (a NaN is never equal).
    bool operator==(const Stainwise& other) const;
    /// Lexicographic over (alpha, hardness, id, name, isVisible, asBackground, riShift, color,
    /// stainRegion): stains order by opacity first. A NaN stops the comparison with false.
    bool operator<(const Stainwise& other) const;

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

Q_DECLARE_METATYPE(Stainwise)
Q_DECLARE_METATYPE(boost::optional<Stainwise>)
