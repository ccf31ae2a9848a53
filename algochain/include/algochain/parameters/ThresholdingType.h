#pragma once

namespace zv::algochain::parameters {

/// Methods of the automatic threshold.
enum ThresholdingType
{
    Otsu = 0,
    Yen = 1,
};

} // namespace zv::algochain::parameters
