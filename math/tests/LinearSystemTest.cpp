/*
 * Checks that the symmetric solver gives correct solutions both when Cholesky works and when it
 * must fall back to QR. Float and double are covered, through fixed and through resizable
 * destinations. Both solvers must refuse a fixed destination of the wrong size.
 */
#include <zvmath/LinearSystem.h>

#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

namespace zv {
namespace {

using linalg::dynamic_size::GenericLinearSystem;
using linalg::dynamic_size::SymmetricLinearSystem;

TEST(SymmetricLinearSystemTest, SolvesAPositiveDefiniteSystemInBothPrecisions)
{
    Eigen::MatrixXf a(3, 3);
    // Positive definite: the leading minors are 4, 11 and 18.
    a << 4, 1, 0, 1, 3, 1, 0, 1, 2;
    Eigen::MatrixXf b(3, 1);
    b << 1, 2, 3;
    const SymmetricLinearSystem<float> system(a, b);
    EXPECT_TRUE(system.choleskySucceeds());
    Eigen::MatrixXf x(3, 1);
    system.solve(Eigen::Ref<Eigen::MatrixXf>(x));
    EXPECT_LT((a * x - b).norm(), 1e-5f);

    // Left empty on purpose, so that the Matrix overload has to size it.
    Eigen::MatrixXd resized;
    SymmetricLinearSystem<double>(a.cast<double>(), b.cast<double>()).solve(resized);
    ASSERT_EQ(resized.rows(), 3);
    EXPECT_NEAR(resized(0, 0), x(0, 0), 1e-6);
}

TEST(SymmetricLinearSystemTest, AFailedCholeskyFallsBackToQr)
{
    // Symmetric but indefinite: LLT fails, and its result would be meaningless.
    Eigen::MatrixXf a(2, 2);
    // The eigenvalues are 3 and -1. The system is still regular, with the solution 1, 1, since 1 +
    // 2 = 3 in both rows.
    a << 1, 2, 2, 1;
    Eigen::MatrixXf b(2, 1);
    b << 3, 3;
    const SymmetricLinearSystem<float> system(a, b);
    EXPECT_FALSE(system.choleskySucceeds());
    Eigen::MatrixXf x(2, 1);
    system.solve(Eigen::Ref<Eigen::MatrixXf>(x));
    EXPECT_NEAR(x(0, 0), 1.0f, 1e-6f);
    EXPECT_NEAR(x(1, 0), 1.0f, 1e-6f);

    // Singular: the QR's basic solution still solves the consistent system.
    Eigen::MatrixXf singular = Eigen::MatrixXf::Ones(2, 2);
    Eigen::MatrixXf y;
    SymmetricLinearSystem<float>(singular, b).solve(y);
    // Any y whose entries add up to 3 solves this system, so the residual is checked and not y
    // itself.
    EXPECT_NEAR((singular * y - b).norm(), 0.0f, 1e-5f);
}

TEST(SymmetricLinearSystemTest, ADestinationOfTheWrongSizeIsRefused)
{
    const Eigen::MatrixXf a = Eigen::MatrixXf::Identity(3, 3);
    const Eigen::MatrixXf b = Eigen::MatrixXf::Ones(3, 1);
    // The row count fits and only the column count is wrong, so both dimensions must be checked.
    Eigen::MatrixXf x(3, 2);
    test::LogCapture log;
    EXPECT_THROW(SymmetricLinearSystem<float>(a, b).solve(Eigen::Ref<Eigen::MatrixXf>(x)), RuntimeError);
    EXPECT_TRUE(log.contains("Solution needs a 3x1 matrix, got 3x2", spdlog::level::err));
    EXPECT_THROW(GenericLinearSystem<float>(a, b).solve(Eigen::Ref<Eigen::MatrixXf>(x)), RuntimeError);
}

TEST(GenericLinearSystemTest, SinglePrecisionLeastSquares)
{
    Eigen::MatrixXf over(4, 2);
    over << 1, 0, 1, 1, 1, 2, 1, 3;
    Eigen::MatrixXf y(4, 1);
    // The values lie exactly on 1 + 2t, so the fit must return 1 and 2 up to float rounding.
    y << 1, 3, 5, 7;
    Eigen::MatrixXf fit;
    GenericLinearSystem<float>(over, y).solve(fit);
    EXPECT_NEAR(fit(0, 0), 1.0f, 1e-5f);
    EXPECT_NEAR(fit(1, 0), 2.0f, 1e-5f);
}

} // namespace
} // namespace zv
