#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zv::detail {

/// A property's name, display name or type. These texts recur in every record of a kind (an
/// archive of 50,000 files holds each annotation's name 50,000 times), so each distinct text is
/// held once for the process and a handle is a pointer: a property copies in a few words, and its
/// base takes 32 bytes instead of three strings. Texts the process holds at most so many bytes
/// of, and long ones, are owned by their handle instead, so that outside input cannot make the
/// shared set grow without bound. Thread-safe.
class PropertyText
{
public:
    explicit PropertyText(std::string_view text);
    PropertyText(const PropertyText& other);
    PropertyText(PropertyText&& other) noexcept;
    PropertyText& operator=(const PropertyText& other);
    PropertyText& operator=(PropertyText&& other) noexcept;
    ~PropertyText();

    const std::string& str() const { return *reinterpret_cast<const std::string*>(m_bits & ~OWNED); }
    /// Whether the text is the process's shared copy (else this handle's own).
    bool isShared() const { return (m_bits & OWNED) == 0; }

    friend bool operator==(const PropertyText& a, const PropertyText& b)
    {
        // Shared texts are unique: two shared handles are equal only when they are the same.
        return a.m_bits == b.m_bits || ((!a.isShared() || !b.isShared()) && a.str() == b.str());
    }

    /// Longest text shared; longer ones are owned.
    static constexpr std::size_t MAX_SHARED_LENGTH = 256;
    /// Bytes the shared set takes at most; past them new texts are owned.
    static constexpr std::size_t MAX_SHARED_BYTES = std::size_t{8} << 20;

private:
    static constexpr std::uintptr_t OWNED = 1;

    static std::uintptr_t make(std::string_view text);
    static std::uintptr_t copyOf(const PropertyText& other);
    void release() noexcept;

    /// The text's address, with OWNED set when this handle owns it.
    std::uintptr_t m_bits;
};

} // namespace zv::detail
