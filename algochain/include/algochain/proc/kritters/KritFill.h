#pragma once

// Sets count elements to one value on the host ("Fill"); a count of 0 or less does nothing.

#include <algochain/proc/kritters/Kritter.h>

#include <cuda/VectorTypes.h>

template <class T>
class KritFill : public Kritter
{
public:
    KritFill(T* data, T value, int count);
    KritFill(const KritFill&) = default;
    KritFill& operator=(const KritFill&) = default;
    ~KritFill() override = default;

    int run() override;

protected:
    T* m_data;
    T m_value;
    int m_count;
};

extern template class KritFill<int>;
extern template class KritFill<float>;
extern template class KritFill<float2>;
