/*
 * Checks polynomial interpolation over a two-axis grid of nodes, and the generic linear solver as
 * well. From nodes and sampled inputs, interpolate gives either a grid reaching from 0 to the last
 * node on each axis or the value at one position. Many tests sample a polynomial that the nodes
 * can represent exactly, so the result must equal it between the nodes too. Extra inputs turn the
 * problem into a least-squares fit; too few inputs, duplicates or an empty axis must be refused.
 */
#include <zvmath/LagrangePolynomial.h>
#include <zvmath/LinearSystem.h>

#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zv {
namespace {

using LP = LagrangePolynomial;

// Samples f once at every pair of nodes, the second axis running fastest. That is exactly as many
// inputs as the interpolation needs.
std::vector<LP::Input> sample(const LP::Nodes& nodes, const std::function<double(double, double)>& f)
{
    std::vector<LP::Input> inputs;
    for (auto n0 : nodes[0]) {
        for (auto n1 : nodes[1]) {
            inputs.push_back({n0, n1, f(static_cast<double>(n0), static_cast<double>(n1))});
        }
    }
    return inputs;
}

// Grid indices are positions: entry (i, j) is compared with f(i, j), whether or not a node lies
// there.
void expectGridEquals(const Eigen::MatrixXd& grid, const std::function<double(double, double)>& f, double tolerance)
{
    for (Eigen::Index i = 0; i < grid.rows(); ++i) {
        for (Eigen::Index j = 0; j < grid.cols(); ++j) {
            SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
            EXPECT_NEAR(grid(i, j), f(static_cast<double>(i), static_cast<double>(j)), tolerance);
        }
    }
}

void expectRuntimeError(const std::function<void()>& call, const std::string& message)
{
    // Set up before the call, so that it sees what the call logs ahead of the throw.
    test::LogCapture log;
    try {
        call();
        ADD_FAILURE() << "expected zv::RuntimeError";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.what(), message);
    }
    EXPECT_TRUE(log.contains("[Math ", spdlog::level::err));
    EXPECT_TRUE(log.contains("LagrangePolynomial:", spdlog::level::err));
    EXPECT_TRUE(log.contains(message, spdlog::level::err));
}

TEST(LagrangePolynomialTest, FourCornersGiveABilinearThreeByThreeGrid)
{
    const LP::Nodes nodes{{{0, 2}, {0, 2}}};
    const std::vector<LP::Input> inputs{{0, 0, 1}, {0, 2, 3}, {2, 0, 5}, {2, 2, 7}};
    const Eigen::MatrixXd grid = LP::interpolate(nodes, inputs);
    ASSERT_EQ(grid.rows(), 3);
    ASSERT_EQ(grid.cols(), 3);
    // The centre is the mean of the four corners: (1 + 3 + 5 + 7) / 4 = 4.
    EXPECT_DOUBLE_EQ(grid(1, 1), 4);
    expectGridEquals(
        grid, [](double i, double j) { return 1 + 2 * i + j; }, 1e-12);
    EXPECT_DOUBLE_EQ(LP::interpolate(nodes, inputs, {1, 1}), 4);
    // The point form takes fractional positions: 1 + 2 * 0.5 + 1.5 = 3.5.
    EXPECT_DOUBLE_EQ(LP::interpolate(nodes, inputs, {0.5, 1.5}), 1 + 1 + 1.5);
}

TEST(LagrangePolynomialTest, OneNodeGivesAConstant)
{
    const LP::Nodes nodes{{{2}, {1}}};
    const Eigen::MatrixXd grid = LP::interpolate(nodes, {{2, 1, 4.5}});
    // Node (2, 1) gives rows 0 to 2 and columns 0 to 1, though there is only one input.
    ASSERT_EQ(grid.rows(), 3);
    ASSERT_EQ(grid.cols(), 2);
    expectGridEquals(
        grid, [](double, double) { return 4.5; }, 0);
}

TEST(LagrangePolynomialTest, QuadraticNodesReproduceAQuadratic)
{
    // Three nodes on an axis allow degree 2 in that variable, which covers each term of f,
    // including i * j. The nodes need not be evenly spaced.
    const LP::Nodes nodes{{{0, 1, 3}, {0, 2, 4}}};
    auto f = [](double i, double j) { return 2 - i + 0.5 * i * i + 0.25 * j * j - i * j; };
    expectGridEquals(LP::interpolate(nodes, sample(nodes, f)), f, 1e-10);
}

TEST(LagrangePolynomialTest, TooFewDistinctInputsAreRefused)
{
    const LP::Nodes nodes{{{0, 1, 2}, {0, 1}}};
    std::vector<LP::Input> inputs = sample(nodes, [](double, double) { return 1.0; });
    // Three by two nodes need 6 inputs, and this leaves 5.
    inputs.pop_back();
    expectRuntimeError([&] { LP::interpolate(nodes, inputs); }, "Not enough inputs provided: 5, expected 6");
    expectRuntimeError(
        [&] {
            LP::interpolate(nodes, inputs, {0.5, 0.5});
        },
        "Not enough inputs provided: 5, expected 6");
    // Duplicates do not count as distinct inputs.
    inputs.push_back(inputs.front());
    expectRuntimeError([&] { LP::interpolate(nodes, inputs); }, "Not enough inputs provided: 5, expected 6");
}

TEST(LagrangePolynomialTest, DuplicatePositionsAreRefused)
{
    const LP::Nodes nodes{{{0, 1}, {0, 1}}};
    std::vector<LP::Input> inputs = sample(nodes, [](double, double) { return 1.0; });
    // Position (1, 0) is now given twice with different values. Four distinct positions remain,
    // enough for the four nodes, so the refusal comes from the duplicate and not from the count.
    inputs.push_back({1, 0, 2.0});
    expectRuntimeError([&] { LP::interpolate(nodes, inputs); }, "Duplicate points detected, cannot proceed");
    expectRuntimeError([&] { LP::interpolate(nodes, inputs, {0, 0}); }, "Duplicate points detected, cannot proceed");
}

TEST(LagrangePolynomialTest, NoNodesAreRefused)
{
    // One empty axis is enough for a refusal, although the other has a node.
    expectRuntimeError([] { LP::interpolate({{{}, {0}}}, {{0, 0, 1}}); }, "No interpolation nodes provided");
}

TEST(LagrangePolynomialTest, LeastSquaresReproducesABilinearFunctionExactly)
{
    const LP::Nodes nodes{{{0, 2}, {0, 3}}};
    auto f = [](double i, double j) { return 1.5 + 2 * i - j + 0.25 * i * j; };
    std::vector<LP::Input> inputs = sample(nodes, f);
    // Six inputs now face four coefficients. All six lie on the bilinear f, so the least-squares
    // residual is zero and the fit must still be f itself.
    inputs.push_back({1, 1, f(1, 1)});
    inputs.push_back({2, 2, f(2, 2)});
    const Eigen::MatrixXd grid = LP::interpolate(nodes, inputs);
    ASSERT_EQ(grid.rows(), 3);
    ASSERT_EQ(grid.cols(), 4);
    expectGridEquals(grid, f, 1e-12);
}

TEST(LagrangePolynomialTest, PointFormAgreesWithTheGridFormOffTheNodes)
{
    // Inputs that are not the nodes: scattered samples of a bilinear function plus noise,
    // so that the fitted surface differs from every input.
    const LP::Nodes nodes{{{0, 4}, {0, 4}}};
    // Seven inputs for four coefficients, so the fit cannot simply pass through given node values.
    const std::vector<LP::Input> inputs{{0, 0, 1.0}, {4, 0, 2.0},  {0, 4, 3.5}, {4, 4, 0.5},
                                        {1, 2, 7.0}, {3, 1, -1.0}, {2, 3, 2.0}};
    const Eigen::MatrixXd grid = LP::interpolate(nodes, inputs);
    for (Eigen::Index i = 0; i < grid.rows(); ++i) {
        for (Eigen::Index j = 0; j < grid.cols(); ++j) {
            SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
            // Both forms must make the same fit; at whole positions they may differ by rounding
            // only.
            EXPECT_NEAR(LP::interpolate(nodes, inputs, {static_cast<double>(i), static_cast<double>(j)}), grid(i, j),
                        1e-12);
        }
    }
}

TEST(LagrangePolynomialTest, InputsBeyondTheLastNodeAreFittedToo)
{
    const LP::Nodes nodes{{{0, 1}, {0, 1}}};
    auto f = [](double i, double j) { return 3 - i + 2 * j + i * j; };
    std::vector<LP::Input> inputs = sample(nodes, f);
    // Position (3, 5) takes part in the fit but must not enlarge the 2 x 2 grid. It lies on f,
    // where 3 - 3 + 10 + 15 = 25, so the fit stays exact.
    inputs.push_back({3, 5, f(3, 5)});
    const Eigen::MatrixXd grid = LP::interpolate(nodes, inputs);
    ASSERT_EQ(grid.rows(), 2);
    ASSERT_EQ(grid.cols(), 2);
    expectGridEquals(grid, f, 1e-12);
    // Unlike the grid, the point form can be asked beyond the last node.
    EXPECT_NEAR(LP::interpolate(nodes, inputs, {3, 5}), f(3, 5), 1e-12);
}

TEST(LagrangePolynomialTest, OneDimensionalWeights)
{
    const LP::AxisNodes nodes{0, 1, 2};
    // The weight of node 1 is 1 at that node and 0 at the other nodes.
    const Eigen::VectorXd w = LP::weights1D(3, nodes, 1);
    ASSERT_EQ(w.size(), 3);
    EXPECT_EQ(w(0), 0);
    EXPECT_EQ(w(1), 1);
    EXPECT_EQ(w(2), 0);
    // (0.5 - 0) / (1 - 0) * (0.5 - 2) / (1 - 2) = 0.5 * 1.5 = 0.75.
    EXPECT_DOUBLE_EQ(LP::weights1D(nodes, 1, 0.5), 0.75);
    // A position that is not a node multiplies over every node.
    EXPECT_DOUBLE_EQ(LP::weights1D({0, 2}, 1, 3.0), (3.0 - 0) / (1 - 0) * (3.0 - 2) / (1.0 - 2));
}

TEST(LagrangePolynomialTest, TwoDimensionalWeightsAreTheOuterProduct)
{
    const LP::Nodes nodes{{{0, 2}, {1, 3, 4}}};
    const Eigen::MatrixXd w = LP::weights2D({3, 5}, nodes, {2, 3});
    ASSERT_EQ(w.rows(), 3);
    ASSERT_EQ(w.cols(), 5);
    for (Eigen::Index i = 0; i < 3; ++i) {
        for (Eigen::Index j = 0; j < 5; ++j) {
            // The sized form must agree with the point form at each entry.
            EXPECT_DOUBLE_EQ(w(i, j), LP::weights2D(nodes, {2, 3}, {static_cast<double>(i), static_cast<double>(j)}));
        }
    }
}

TEST(GenericLinearSystemTest, SolvesRegularAndOverDeterminedSystems)
{
    using System = linalg::dynamic_size::GenericLinearSystem<double>;
    Eigen::MatrixXd a(2, 2);
    a << 2, 1, 1, 3;
    Eigen::MatrixXd b(2, 1);
    b << 3, 5;
    Eigen::MatrixXd x;
    // This overload takes an empty x and resizes it. The solution 0.8, 1.4 checks as 1.6 + 1.4 = 3
    // and 0.8 + 4.2 = 5.
    System(a, b).solve(x);
    ASSERT_EQ(x.rows(), 2);
    EXPECT_NEAR(x(0, 0), 0.8, 1e-14);
    EXPECT_NEAR(x(1, 0), 1.4, 1e-14);

    // y = 1 + 2t through four noisy points: the least-squares line.
    Eigen::MatrixXd over(4, 2);
    over << 1, 0, 1, 1, 1, 2, 1, 3;
    Eigen::MatrixXd y(4, 1);
    y << 1.1, 2.9, 5.1, 6.9;
    // The Ref overload needs its destination sized beforehand: one row per column of A, one column
    // per column of the right side.
    Eigen::MatrixXd fit(2, 1);
    System(over, y).solve(Eigen::Ref<Eigen::MatrixXd>(fit));
    // The normal equations reach the same minimum by another route. The noise moves the line to
    // about 1.06 + 1.96t, so comparing with 1 and 2 would fail.
    const Eigen::MatrixXd normal = (over.transpose() * over).ldlt().solve(over.transpose() * y);
    EXPECT_NEAR(fit(0, 0), normal(0, 0), 1e-12);
    EXPECT_NEAR(fit(1, 0), normal(1, 0), 1e-12);
}

TEST(GenericLinearSystemTest, ADestinationOfTheWrongSizeIsRefused)
{
    Eigen::MatrixXd a = Eigen::MatrixXd::Identity(3, 3);
    Eigen::MatrixXd b = Eigen::MatrixXd::Ones(3, 1);
    // Three unknowns need three rows; this has two.
    Eigen::MatrixXd x(2, 1);
    test::LogCapture log;
    EXPECT_THROW(linalg::dynamic_size::GenericLinearSystem<double>(a, b).solve(Eigen::Ref<Eigen::MatrixXd>(x)),
                 RuntimeError);
    EXPECT_TRUE(log.contains("Solution needs a 3x1 matrix, got 2x1", spdlog::level::err));
}

} // namespace
} // namespace zv
