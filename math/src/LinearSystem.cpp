/*
 * Solves A x = B for dense matrices sized at run time, by least squares when A has more rows than
 * columns. The generic solver uses column-pivoted QR; the symmetric one tries Cholesky first and
 * falls back to the same QR. The Ref overloads check the caller's destination, while the Matrix
 * overloads let the assignment resize it.
 */
#include <zvmath/LinearSystem.h>

#include "LogAndThrow.h"

namespace zv::linalg::dynamic_size {

namespace {

template <typename Matrix, typename Destination>
void checkDestination(const Matrix& a, const Matrix& b, const Destination& x)
{
    if (x.rows() != a.cols() || x.cols() != b.cols()) {
        // Eigen would write past a destination of the wrong size.
        math::logAndThrow<RuntimeError>(
            ZV_HERE, fmt::format("Solution needs a {}x{} matrix, got {}x{}", a.cols(), b.cols(), x.rows(), x.cols()));
    }
}

} // namespace

template <typename T>
void GenericLinearSystem<T>::solve(Eigen::Ref<Matrix> x) const
{
    checkDestination(this->m_a, this->m_b, x);
    x = this->m_a.colPivHouseholderQr().solve(this->m_b);
}

template <typename T>
void GenericLinearSystem<T>::solve(Matrix& x) const
{
    x = this->m_a.colPivHouseholderQr().solve(this->m_b);
}

template <typename T>
bool SymmetricLinearSystem<T>::choleskySucceeds() const
{
    return this->m_a.rows() == this->m_a.cols() && this->m_a.llt().info() == Eigen::Success;
}

template <typename T>
void SymmetricLinearSystem<T>::solve(Eigen::Ref<Matrix> x) const
{
    checkDestination(this->m_a, this->m_b, x);
    // A Ref cannot be resized, so the other overload solves into an owned matrix that is then
    // copied.
    Matrix solution;
    solve(solution);
    x = solution;
}

template <typename T>
void SymmetricLinearSystem<T>::solve(Matrix& x) const
{
    if (this->m_a.rows() == this->m_a.cols()) {
        const Eigen::LLT<Matrix> llt(this->m_a);
        // LLT fails unless the matrix is positive definite. It reads the lower triangle alone, so
        // symmetry is up to the caller.
        if (llt.info() == Eigen::Success) {
            x = llt.solve(this->m_b);
            return;
        }
    }
    x = this->m_a.colPivHouseholderQr().solve(this->m_b);
}

template class GenericLinearSystem<double>;
template class GenericLinearSystem<float>;
template class SymmetricLinearSystem<double>;
template class SymmetricLinearSystem<float>;

} // namespace zv::linalg::dynamic_size
