#pragma once

// Cuts received bytes into lines at a terminator. Empty lines are dropped; bytes after the last
// terminator wait for the next chunk. The unterminated rest is capped, so that a peer that never
// sends a terminator cannot grow it without bound.
//
// Not thread-safe: one reader feeds it.

#include <cstddef>
#include <functional>
#include <string>

namespace zv::devices {

class LineSplitter
{
public:
    static constexpr std::size_t DEFAULT_CAPACITY = 64 * 1024;

    explicit LineSplitter(std::string terminator, std::size_t capacity = DEFAULT_CAPACITY);

    /// Hands every completed non-empty line to onLine, in order. False when the rest without
    /// terminator now exceeds the capacity: it is dropped and the reader should give up.
    bool feed(const char* data, std::size_t size, const std::function<void(const std::string&)>& onLine);

    std::size_t pending() const { return m_buffer.size(); }

private:
    std::string m_terminator;
    std::size_t m_capacity;
    std::string m_buffer;
};

} // namespace zv::devices
