#include <zvmath/LinearSystem.h>

#include "LogAndThrow.h"

namespace zv::linalg::dynamic_size {

template <typename T>
void GenericLinearSystem<T>::solve(Eigen::Ref<Matrix> x) const
{
    if (x.rows() != this->m_a.cols() || x.cols() != this->m_b.cols()) {
        // Eigen would write past a destination of the wrong size.
        math::logAndThrow<RuntimeError>(ZV_HERE, fmt::format("Solution needs a {}x{} matrix, got {}x{}",
                                                             this->m_a.cols(), this->m_b.cols(), x.rows(), x.cols()));
    }
    x = this->m_a.colPivHouseholderQr().solve(this->m_b);
}

template <typename T>
void GenericLinearSystem<T>::solve(Matrix& x) const
{
    x = this->m_a.colPivHouseholderQr().solve(this->m_b);
}

template class GenericLinearSystem<double>;

} // namespace zv::linalg::dynamic_size
