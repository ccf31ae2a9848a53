#pragma once

// A pool of zero-filled device buffers that live as long as their owner: a GPU processing chain
// allocates the work buffers of all its steps here while it configures itself and frees them
// together. Buffers are allocated on the device current on the calling thread; their addresses
// stay valid until clear() or destruction. One thread at a time.

#include <cstddef>
#include <memory>

class DeviceMem
{
public:
    DeviceMem();
    ~DeviceMem();
    DeviceMem(const DeviceMem&) = delete;
    DeviceMem& operator=(const DeviceMem&) = delete;

    /// A new zero-filled buffer of count elements of T. A failed allocation throws Thrust's
    /// bad_alloc and leaves the buffers already in the pool untouched.
    template <class T>
    T* managedDeviceArray(std::size_t count)
    {
        return reinterpret_cast<T*>(managedDeviceArray(count * sizeof(T)));
    }

    /// Frees every buffer; the pool can be filled again.
    void clear();

private:
    struct Buffers;

    /// A new zero-filled buffer of size bytes; null for 0 bytes.
    char* managedDeviceArray(std::size_t size);

    std::unique_ptr<Buffers> m_buffers;
};
