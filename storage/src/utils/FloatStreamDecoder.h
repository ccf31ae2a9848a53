#pragma once

// Our reader of the compressed float-array streams (fpzip's format, as its 1.3.0 writer produces
// them with its default floating-point mode). The streams are outside input, so the reader trusts
// nothing in them: every byte is fetched through a bounds check, every table index the range
// decoder derives from the data is checked before use and the decoder's state is kept in the
// range its divisions need. A stream that breaks any of these ends the decoding with a Failure.
// The work is bounded by the number of values announced (which the caller caps) and each value
// costs at most a few range-decoder steps; the only memory is a small model on the stack.

#include <array>
#include <cstddef>
#include <cstdint>

namespace zv::storage {

class FloatStreamDecoder
{
public:
    enum class Fault
    {
        /// The decoder needed a byte after the last one.
        truncated,
        /// The stream does not start with the format's magic bytes.
        notAStream,
        /// Another format version or floating-point mode.
        unsupportedVersion,
        /// A precision the format does not define for floats.
        unsupportedPrecision,
        /// The coded data cannot come from an encoder: a forged or damaged stream.
        inconsistent,
    };

    /// Thrown by readHeader and readValues.
    struct Failure
    {
        Fault fault;
    };

    struct Header
    {
        /// 0 for floats, 1 for doubles.
        int type = 0;
        /// Bits kept per value; 0 is all of them.
        int precision = 0;
        /// nx, ny, nz, nf, each sign-extended from its 32 stored bits.
        std::array<std::int64_t, 4> dims{};
    };

    /// The stream is bytes[0, count); nothing outside it is read.
    FloatStreamDecoder(const unsigned char* bytes, std::size_t count);

    Header readHeader();

    /// Decodes the values the header announced into destination, which has room for their
    /// product. The header must have been read, its type must be 0 and its dimensions positive.
    void readValues(const Header& header, float* destination);

    /// The bytes fetched so far (after readValues, the length of the stream).
    std::size_t bytesRead() const { return static_cast<std::size_t>(m_state.next - m_begin); }

    /// The range decoder's registers, copied into a local decoder while values are decoded.
    struct State
    {
        const unsigned char* next = nullptr;
        const unsigned char* end = nullptr;
        std::uint32_t low = 0;
        std::uint32_t range = 0;
        std::uint32_t code = 0;
    };

private:
    const unsigned char* m_begin;
    State m_state;
};

} // namespace zv::storage
