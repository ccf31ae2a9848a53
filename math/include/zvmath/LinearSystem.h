#pragma once

#include <Eigen/Dense>

namespace zv::linalg::dynamic_size {

// A linear system A·X = B over dense dynamic matrices; holds copies of A and B.
template <typename T>
class LinearSystem
{
public:
    using Matrix = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;

    LinearSystem(const Matrix& a, const Matrix& b) : m_a(a), m_b(b) {}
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

// Solves a symmetric positive-definite system with a Cholesky (LLT) decomposition, cheaper than
// the QR of GenericLinearSystem. When A is not positive definite (the decomposition fails), the
// solution is taken from the column-pivoting QR instead, so a failed decomposition never yields
// its meaningless result.
template <typename T>
class SymmetricLinearSystem : public LinearSystem<T>
{
public:
    using Matrix = typename LinearSystem<T>::Matrix;
    using LinearSystem<T>::LinearSystem;

    void solve(Eigen::Ref<Matrix> x) const override;
    void solve(Matrix& x) const override;

    // Whether A has a Cholesky decomposition, i.e. whether solve uses it.
    bool choleskySucceeds() const;
};

extern template class GenericLinearSystem<double>;
extern template class GenericLinearSystem<float>;
extern template class SymmetricLinearSystem<double>;
extern template class SymmetricLinearSystem<float>;

} // namespace zv::linalg::dynamic_size
