/*
 * Interpolates over a two-dimensional grid by writing the polynomial as a sum of node basis
 * polynomials, each with a coefficient. terms checks the input and finds the coefficients,
 * directly or by a least-squares fit. Both forms of interpolate then add up the same terms, one
 * over the whole grid and one at a single point. The two-dimensional weights are products of the
 * one-dimensional ones.
 */
#include <zvmath/LagrangePolynomial.h>

#include <zvmath/LinearSystem.h>

#include "LogAndThrow.h"

#include <set>
#include <string>

namespace zv {

namespace {

using Nodes = LagrangePolynomial::Nodes;
using Position = LagrangePolynomial::Position;

struct Term
{
    // Holds grid positions, not indices into the axis lists.
    Position node;
    double coefficient;
};

// The polynomial as a sum of node basis polynomials: the inputs themselves when they are
// the grid nodes one to one, else every grid node with a least-squares coefficient.
std::vector<Term> terms(const Nodes& nodes, const std::vector<LagrangePolynomial::Input>& inputs)
{
    if (nodes[0].empty() || nodes[1].empty()) {
        math::logAndThrow<RuntimeError>(ZV_HERE, "No interpolation nodes provided");
    }
    const std::size_t o = nodes[0].size() * nodes[1].size();

    std::set<Position> positions;
    for (const auto& input : inputs) {
        positions.insert({input.index0, input.index1});
    }
    // Too few distinct positions is reported before duplicates. With 4 nodes, 4 inputs of which
    // two coincide fail here with 3 positions; 5 inputs covering 4 positions pass here and fail
    // the next check.
    if (positions.size() < o) {
        math::logAndThrow<RuntimeError>(ZV_HERE, "Not enough inputs provided: " + std::to_string(positions.size())
                                                     + ", expected " + std::to_string(o));
    }
    if (positions.size() != inputs.size()) {
        math::logAndThrow<RuntimeError>(ZV_HERE, "Duplicate points detected, cannot proceed");
    }

    std::size_t nodesWithInput = 0;
    for (std::uint64_t n0 : nodes[0]) {
        for (std::uint64_t n1 : nodes[1]) {
            nodesWithInput += positions.count({n0, n1});
        }
    }

    std::vector<Term> result;
    result.reserve(std::max(o, inputs.size()));
    // The shortcut needs a value on every node and no input besides. One extra input off the nodes
    // sends everything to the fit, and the result then need not pass exactly through the inputs.
    if (nodesWithInput == o && o == inputs.size()) {
        for (const auto& input : inputs) {
            result.push_back({{input.index0, input.index1}, input.value});
        }
        return result;
    }

    // One row per input and one column per node, the second axis running fastest: nodes {0, 2} and
    // {0, 3} give the columns (0,0), (0,3), (2,0), (2,3).
    Eigen::MatrixXd a(static_cast<Eigen::Index>(inputs.size()), static_cast<Eigen::Index>(o));
    Eigen::MatrixXd values(static_cast<Eigen::Index>(inputs.size()), 1);
    for (std::size_t m = 0; m < inputs.size(); ++m) {
        const LagrangePolynomial::Point at{static_cast<double>(inputs[m].index0),
                                           static_cast<double>(inputs[m].index1)};
        values(static_cast<Eigen::Index>(m), 0) = inputs[m].value;
        Eigen::Index j = 0;
        for (std::uint64_t n0 : nodes[0]) {
            for (std::uint64_t n1 : nodes[1]) {
                a(static_cast<Eigen::Index>(m), j++) = LagrangePolynomial::weights2D(nodes, {n0, n1}, at);
            }
        }
    }
    Eigen::MatrixXd coefficients;
    // The empty matrix selects the overload that resizes its destination; the Ref overload refuses
    // a wrong size.
    linalg::dynamic_size::GenericLinearSystem<double>(a, values).solve(coefficients);

    // These loops must run in the same order as those that filled the columns, or coefficients
    // would land on the wrong nodes.
    Eigen::Index j = 0;
    for (std::uint64_t n0 : nodes[0]) {
        for (std::uint64_t n1 : nodes[1]) {
            result.push_back({{n0, n1}, coefficients(j++, 0)});
        }
    }
    return result;
}

} // namespace

Eigen::VectorXd LagrangePolynomial::weights1D(std::uint64_t n, const AxisNodes& nodes, std::uint64_t k)
{
    Eigen::VectorXd w = Eigen::VectorXd::Ones(static_cast<Eigen::Index>(n));
    for (std::uint64_t i = 0; i < n; ++i) {
        w(static_cast<Eigen::Index>(i)) = weights1D(nodes, k, static_cast<double>(i));
    }
    return w;
}

double LagrangePolynomial::weights1D(const AxisNodes& nodes, std::uint64_t k, double x)
{
    const auto kd = static_cast<double>(k);
    double w = 1;
    for (std::uint64_t c : nodes) {
        // Skipping the node's own factor avoids a zero divisor and makes the product 1 at k and 0
        // at the other nodes. For nodes {0, 2, 4}, k = 2 and x = 1 it is 0.5 * 1.5 = 0.75.
        if (c == k) {
            continue;
        }
        // Converted before subtracting, since an unsigned k - c would wrap when c is larger.
        const auto cd = static_cast<double>(c);
        w *= (x - cd) / (kd - cd);
    }
    return w;
}

Eigen::MatrixXd LagrangePolynomial::weights2D(const Position& size, const Nodes& nodes, const Position& node)
{
    // A column times a row: element (i, j) is the product of the two axis weights.
    return weights1D(size[0], nodes[0], node[0]) * weights1D(size[1], nodes[1], node[1]).transpose();
}

double LagrangePolynomial::weights2D(const Nodes& nodes, const Position& node, const Point& point)
{
    return weights1D(nodes[0], node[0], point[0]) * weights1D(nodes[1], node[1], point[1]);
}

Eigen::MatrixXd LagrangePolynomial::interpolate(const Nodes& nodes, const std::vector<Input>& inputs)
{
    const std::vector<Term> sum = terms(nodes, inputs);
    // Relies on terms having refused empty axes, and on ascending nodes for back() to be the
    // largest.
    const Position size{nodes[0].back() + 1, nodes[1].back() + 1};
    Eigen::MatrixXd result =
        Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(size[0]), static_cast<Eigen::Index>(size[1]));
    for (const Term& term : sum) {
        result += term.coefficient * weights2D(size, nodes, term.node);
    }
    return result;
}

double LagrangePolynomial::interpolate(const Nodes& nodes, const std::vector<Input>& inputs, const Point& point)
{
    double value = 0;
    // The coefficients are worked out anew on each call, including any fit, so many points cost
    // far more than one grid call.
    for (const Term& term : terms(nodes, inputs)) {
        value += term.coefficient * weights2D(nodes, term.node, point);
    }
    return value;
}

} // namespace zv
