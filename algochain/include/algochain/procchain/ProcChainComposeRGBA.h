#pragma once

// The stains of one view blended into one RGBA frame (bytes red, green, blue, alpha per
// element): each stain alpha frame is coloured with the "#rrggbb" colour of its record and
// painted in list order, the result alpha being the largest of the stains that cover an
// element. The parameter gives the output's dimensions and record; an alpha frame of another
// element count is skipped. Negative dimensions are logged and thrown as zv::LogicError; a
// record without its colour text fails with std::out_of_range. Host only.

#include <algochain/proc/post_processing/ProcComposeRGBA.h>
#include <algochain/procchain/ProcChain.h>

#include <framestore/FrameKinds.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace zv::algochain {

template <class Out, int N, class Stained>
class ProcChainComposeRGBA
    : public ProcChain<Out, std::pair<std::array<int, N>, typename Out::AnnotationsType>, std::vector<Stained>>
{
public:
    using Param = std::pair<std::array<int, N>, typename Out::AnnotationsType>;
    using Body = typename ProcChain<Out, Param, std::vector<Stained>>::Body;

    ProcChainComposeRGBA();
    ~ProcChainComposeRGBA() override;

private:
    Body configure() override;
    Out compose(const Param& param, const std::vector<Stained>& stains) const;

    std::unique_ptr<ProcComposeRGBA> m_compose;
};

extern template class ProcChainComposeRGBA<framedata::StainedRIVol, 3, framedata::StainAlphaVol>;
extern template class ProcChainComposeRGBA<framedata::StainedRIPlane, 2, framedata::StainAlphaPlane>;

} // namespace zv::algochain
