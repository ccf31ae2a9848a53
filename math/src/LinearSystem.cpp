#include <zvmath/LinearSystem.h>

#include "LogAndThrow.h"

namespace zv::linalg::dynamic_size {

template <typename T>
void GenericLinearSystem<T>::solve(Eigen::Ref<Matrix> x) const
{
    if (x.rows() != this->a_.cols() || x.cols() != this->b_.cols()) {
        // Eigen would write past a destination of the wrong size.
        math::logAndThrow<RuntimeError>(ZV_HERE, fmt::format("Solution needs a {}x{} matrix, got {}x{}",
                                                             this->a_.cols(), this->b_.cols(), x.rows(), x.cols()));
    }
    x = this->a_.colPivHouseholderQr().solve(this->b_);
}

template <typename T>
void GenericLinearSystem<T>::solve(Matrix& x) const
{
    x = this->a_.colPivHouseholderQr().solve(this->b_);
}

template class GenericLinearSystem<double>;

} // namespace zv::linalg::dynamic_size
