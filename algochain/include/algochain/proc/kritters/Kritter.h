#pragma once

// A kernel task: a small bulk operation over caller-owned buffers, fixed at construction and
// performed by run(), as often as wanted. The CPU forms work on host memory on the calling
// thread; the GPU forms (…Cuda) on device memory of the current device, on the calling
// thread's default stream. Tasks never own, allocate or free their buffers.

#include <string>

class Kritter
{
public:
    Kritter(const std::string& identifier, const std::string& tag);
    Kritter(const Kritter&) = default;
    Kritter& operator=(const Kritter&) = default;
    virtual ~Kritter() = default;

    /// Performs the operation once; returns 0.
    virtual int run() = 0;

    const std::string& identifier() const { return m_identifier; }
    const std::string& tag() const { return m_tag; }

private:
    std::string m_identifier;
    std::string m_tag;
};
