#pragma once

#include <Eigen/Dense>

namespace zv::linalg::dynamic_size {

// A linear system A·X = B over dense dynamic matrices; holds copies of A and B.
template <typename T>
class LinearSystem
{
public:
    using Matrix = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;

    LinearSystem(const Matrix& a, const Matrix& b)
        : m_a(a)
        , m_b(b)
    {
    }
    virtual ~LinearSystem() = default;

    // Into a destination that already has the solution's size (A's columns x B's columns);
    // any other size is refused (logged, then zv::RuntimeError).
    virtual void solve(Eigen::Ref<Matrix> x) const = 0;
    // Into a matrix that is resized to the solution's size first.
    virtual void solve(Matrix& x) const = 0;

protected:
    Matrix m_a;
    Matrix m_b;
};

// Solves with a column-pivoting Householder QR: the exact solution of a regular system,
// the least-squares solution of an over-determined one, the basic solution of a
// rank-deficient one.
template <typename T>
class GenericLinearSystem : public LinearSystem<T>
{
public:
    using Matrix = typename LinearSystem<T>::Matrix;
    using LinearSystem<T>::LinearSystem;

    void solve(Eigen::Ref<Matrix> x) const override;
    void solve(Matrix& x) const override;
};

extern template class GenericLinearSystem<double>;

} // namespace zv::linalg::dynamic_size
