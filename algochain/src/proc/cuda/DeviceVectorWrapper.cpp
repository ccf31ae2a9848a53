/*
 * Wraps a device vector behind a pointer to a private struct, so that users of the class need not
 * see the Thrust container. Constructors fill it from host data or with one value, and the vector
 * frees its memory with the wrapper.
 */
#include "algochain/proc/cuda/DeviceVectorWrapper.h"

#include "algochain/proc/cuda/DeviceAllocator.h"

#include <thrust/copy.h>

template <class T>
struct DeviceVectorWrapper<T>::Vector
{
    zv::proc::cuda::DeviceVector<T> elements;
};

template <class T>
DeviceVectorWrapper<T>::DeviceVectorWrapper(const std::vector<T>& host)
    : m_vector(new Vector{zv::proc::cuda::DeviceVector<T>(host.begin(), host.end())})
{
}

template <class T>
DeviceVectorWrapper<T>::DeviceVectorWrapper(std::size_t count)
    : m_vector(new Vector{zv::proc::cuda::DeviceVector<T>(count, T{})})
{
}

template <class T>
DeviceVectorWrapper<T>::DeviceVectorWrapper(std::size_t count, const T& value)
    : m_vector(new Vector{zv::proc::cuda::DeviceVector<T>(count, value)})
{
}

// Defaulted here because deleting Vector needs its complete type.
template <class T>
DeviceVectorWrapper<T>::~DeviceVectorWrapper() = default;

template <class T>
std::size_t DeviceVectorWrapper<T>::size() const
{
    return m_vector->elements.size();
}

// The result is a device address: pass it to kernels, but do not dereference it on the host.
template <class T>
T* DeviceVectorWrapper<T>::data()
{
    return thrust::raw_pointer_cast(m_vector->elements.data());
}

template <class T>
const T* DeviceVectorWrapper<T>::data() const
{
    return thrust::raw_pointer_cast(m_vector->elements.data());
}

// Each call fetches one element from the device, so copyTo suits whole arrays better. The index
// must be below size().
template <class T>
T DeviceVectorWrapper<T>::operator[](std::size_t index) const
{
    return m_vector->elements[index];
}

template <class T>
void DeviceVectorWrapper<T>::copyTo(std::vector<T>& host) const
{
    host.resize(m_vector->elements.size());
    thrust::copy(m_vector->elements.begin(), m_vector->elements.end(), host.begin());
}

template class DeviceVectorWrapper<unsigned char>;
template class DeviceVectorWrapper<int>;
template class DeviceVectorWrapper<float>;
template class DeviceVectorWrapper<float2>;
