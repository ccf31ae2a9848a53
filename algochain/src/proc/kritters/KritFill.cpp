/*
 * Writes one value into the first count elements of an array on the host; a count of zero or less
 * writes nothing.
 */
#include "algochain/proc/kritters/KritFill.h"

template <class T>
KritFill<T>::KritFill(T* data, T value, int count) : Kritter("Fill", ""), m_data(data), m_value(value), m_count(count)
{
}

template <class T>
int KritFill<T>::run()
{
    for (int i = 0; i < m_count; ++i)
        m_data[i] = m_value;
    return 0;
}

template class KritFill<int>;
template class KritFill<float>;
template class KritFill<float2>;
