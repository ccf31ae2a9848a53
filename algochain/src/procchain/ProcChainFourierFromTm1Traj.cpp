/*
 * Fits a Fourier series by weighted least squares to each component of a sequence of pairs, with
 * the same weights for both, and returns the coefficients in four lists split by component and by
 * even or odd position.
 */
#include "algochain/procchain/ProcChainFourierFromTm1Traj.h"

#include "algochain/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <memory>

namespace zv::algochain {

ProcChainFourierFromTm1Traj::ProcChainFourierFromTm1Traj(std::size_t order) : m_order(order)
{
    init(configure());
}

ProcChainFourierFromTm1Traj::~ProcChainFourierFromTm1Traj() = default;

ProcChainFourierFromTm1Traj::Body ProcChainFourierFromTm1Traj::configure()
{
    // The body holds the fit step and the order by value, so it does not read this object when it
    // runs.
    auto fit = std::make_shared<zv::proc::PolyFitFourier1D<float>>();
    const std::size_t order = m_order;
    return [fit, order](std::vector<std::pair<float, float>> corrections, std::vector<float> weights) {
        if (corrections.size() != weights.size())
            logAndThrow<RuntimeError>(ZV_HERE, "Corrections and weights sizes do not match !");
        const std::size_t samples = corrections.size();
        std::vector<float> first(samples);
        std::vector<float> second(samples);
        for (std::size_t i = 0; i < samples; ++i) {
            first[i] = corrections[i].first;
            second[i] = corrections[i].second;
        }
        const zv::proc::RectangularGrid<float, 1> grid({samples}, {0.0f}, {1.0f});
        // One constant and two coefficients per harmonic: order 2 gives five.
        const std::size_t count = 2 * order + 1;
        std::vector<float> firstCoefficients(count, 0.0f);
        std::vector<float> secondCoefficients(count, 0.0f);
        fit->apply(firstCoefficients.data(), first.data(), weights.data(), grid, order,
                   zv::proc::POLYFIT_TYPE::LEAST_SQUARES, zv::memory_tag::host);
        fit->apply(secondCoefficients.data(), second.data(), weights.data(), grid, order,
                   zv::proc::POLYFIT_TYPE::LEAST_SQUARES, zv::memory_tag::host);

        std::array<std::vector<double>, 4> result;
        for (std::size_t k = 0; k < count; ++k) {
            // Lists 0 and 1 take the even positions of the first and second component, lists 2 and
            // 3 the odd ones. With order 2, list 0 gets coefficients 0, 2 and 4 of the first fit
            // and list 2 gets 1 and 3.
            const std::size_t even = k % 2 == 0 ? 0 : 2;
            result[even].push_back(firstCoefficients[k]);
            result[even + 1].push_back(secondCoefficients[k]);
        }
        return result;
    };
}

} // namespace zv::algochain
