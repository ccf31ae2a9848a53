#pragma once

#include <Eigen/Dense>

#include <array>
#include <cstdint>
#include <vector>

namespace zv {

// Two-dimensional tensor-product Lagrange interpolation of values known at integer grid
// positions. Nodes: per axis, the node positions in ascending order without repetition.
// When the inputs are exactly the grid nodes, one each, their values are the node
// coefficients; otherwise the coefficients are fitted by least squares. Both forms of
// `interpolate` use the same coefficients, so the point form agrees with the grid form.
struct LagrangePolynomial
{
    struct Input
    {
        std::uint64_t index0;
        std::uint64_t index1;
        double value;
    };

    using AxisNodes = std::vector<std::uint64_t>;
    using Nodes = std::array<AxisNodes, 2>;
    using Position = std::array<std::uint64_t, 2>;
    using Point = std::array<double, 2>;

    // Basis polynomial of node k at the positions 0 .. n - 1.
    static Eigen::VectorXd weights1D(std::uint64_t n, const AxisNodes& nodes, std::uint64_t k);
    // Basis polynomial of node k at x.
    static double weights1D(const AxisNodes& nodes, std::uint64_t k, double x);
    // Two-dimensional basis polynomial of `node` at every integer position of a size0 x size1 grid.
    static Eigen::MatrixXd weights2D(const Position& size, const Nodes& nodes, const Position& node);
    // Two-dimensional basis polynomial of `node` at a point.
    static double weights2D(const Nodes& nodes, const Position& node, const Point& point);

    // Values at every integer position of the (largest node 0 + 1) x (largest node 1 + 1)
    // grid. Fails (logged on "Math", then zv::RuntimeError) with "Not enough inputs
    // provided: <distinct positions>, expected <nodes>" and "Duplicate points detected,
    // cannot proceed".
    static Eigen::MatrixXd interpolate(const Nodes& nodes, const std::vector<Input>& inputs);
    // Value at one point; the same coefficients and failures as the grid form.
    static double interpolate(const Nodes& nodes, const std::vector<Input>& inputs, const Point& point);
};

} // namespace zv
