#pragma once

namespace zv::algochain::parameters {

/// Methods of the automatic threshold. Any value other than Yen means Otsu; the fixed underlying
/// type keeps such values well defined.
enum ThresholdingType : int
{
    Otsu = 0,
    Yen = 1,
};

} // namespace zv::algochain::parameters
