#include "FloatStreamDecoder.h"

#include <bit>

namespace zv::storage {

namespace {

using Fault = FloatStreamDecoder::Fault;
using State = FloatStreamDecoder::State;

[[noreturn]] [[gnu::noinline, gnu::cold]] void fail(Fault fault)
{
    throw FloatStreamDecoder::Failure{fault};
}

// The header's version fields: the format version and the floating-point mode of the writer
// (1: predictions in plain float arithmetic, the mode of the library that writes our arrays).
constexpr std::uint32_t formatVersion = 0x0110;
constexpr std::uint32_t floatArithmeticMode = 1;

/// The carry-less range decoder. Its invariant for a stream an encoder wrote is
/// low <= code < low + range; forged bytes can break it, so every quotient taken from
/// code - low is checked against the range it must lie in before anything uses it, and the range
/// is kept at 2^16 or more between steps, so that no step divides by zero.
class RangeDecoder
{
public:
    explicit RangeDecoder(const State& state) : m_state(state) {}

    const State& state() const { return m_state; }

    /// The first four bytes.
    void start()
    {
        m_state.low = 0;
        m_state.range = ~std::uint32_t(0);
        for (int i = 0; i < 4; ++i)
            shiftIn();
    }

    /// A number below 2^n, 0 <= n <= 16, coded with equal probabilities.
    std::uint32_t uniform(unsigned n)
    {
        m_state.range >>= n;
        const std::uint32_t value = (m_state.code - m_state.low) / m_state.range;
        if (value >> n) [[unlikely]]
            fail(Fault::inconsistent);
        m_state.low += m_state.range * value;
        normalize();
        return value;
    }

    /// A number below 2^n, 0 <= n <= 32: the low 16 bits come first.
    std::uint32_t uniformWide(unsigned n)
    {
        if (n <= 16)
            return uniform(n);
        const std::uint32_t lowBits = uniform(16);
        return (uniform(n - 16) << 16) + lowBits;
    }

    /// A symbol of an adaptive model.
    template <class Model>
    unsigned symbol(Model& model)
    {
        m_state.range >>= Model::frequencyBits;
        const std::uint32_t target = (m_state.code - m_state.low) / m_state.range;
        if (target >= Model::total) [[unlikely]]
            fail(Fault::inconsistent);
        const unsigned found = model.find(target);
        const std::uint32_t first = model.first(found);
        const std::uint32_t width = model.width(found);
        model.count(found);
        m_state.low += m_state.range * first;
        m_state.range *= width;
        normalize();
        return found;
    }

private:
    std::uint32_t byte()
    {
        if (m_state.next == m_state.end) [[unlikely]]
            fail(Fault::truncated);
        return *m_state.next++;
    }

    void shiftIn()
    {
        m_state.code = (m_state.code << 8) | byte();
        m_state.low <<= 8;
    }

    void normalize()
    {
        // While the top byte of the interval is settled, move on by a byte.
        while (((m_state.low ^ (m_state.low + m_state.range)) >> 24) == 0) {
            if (m_state.range == 0) [[unlikely]]
                fail(Fault::inconsistent);
            shiftIn();
            m_state.range <<= 8;
        }
        // A small range straddling a byte boundary is widened to the boundary and two bytes come in.
        if ((m_state.range >> 16) == 0) {
            shiftIn();
            shiftIn();
            m_state.range = 0u - m_state.low;
            if ((m_state.range >> 16) == 0) [[unlikely]]
                fail(Fault::inconsistent);
        }
    }

    State m_state;
};

/// Adaptive frequencies of up to Capacity symbols, summing to 2^16. The decoder must adapt
/// exactly as the encoder did: counts collect between refreshes, whose interval doubles from a
/// few symbols up to 1024; a refresh publishes the collected counts as the cumulative table and
/// halves them to start collecting again. A lookup table of 128 buckets bounds the search for
/// the symbol of a target frequency.
template <unsigned Capacity>
class FrequencyModel
{
public:
    static constexpr unsigned frequencyBits = 16;
    static constexpr std::uint32_t total = std::uint32_t(1) << frequencyBits;

    explicit FrequencyModel(unsigned symbols) : m_symbols(symbols)
    {
        m_period = (symbols >> 4) | 2;
        m_more = 0;
        const std::uint32_t share = total / symbols;
        const std::uint32_t rest = total % symbols;
        for (unsigned s = 0; s < symbols; ++s)
            m_counts[s] = share + (s < rest ? 1 : 0);
        m_cumulative[0] = 0;
        m_cumulative[symbols] = total;
        refresh();
    }

    /// The symbol whose cumulative interval holds target (< total).
    unsigned find(std::uint32_t target) const
    {
        const std::uint32_t bucket = target >> bucketShift;
        unsigned low = m_bucketFirst[bucket];
        unsigned high = m_bucketFirst[bucket + 1];
        while (low < high) {
            const unsigned middle = (low + high + 1) / 2;
            if (m_cumulative[middle] <= target)
                low = middle;
            else
                high = middle - 1;
        }
        return low;
    }

    std::uint32_t first(unsigned symbol) const { return m_cumulative[symbol]; }
    std::uint32_t width(unsigned symbol) const { return m_cumulative[symbol + 1] - m_cumulative[symbol]; }

    void count(unsigned symbol)
    {
        if (m_left == 0)
            refresh();
        --m_left;
        m_counts[symbol] += m_increment;
    }

private:
    static constexpr unsigned bucketBits = 7;
    static constexpr unsigned bucketShift = frequencyBits - bucketBits;
    static constexpr std::uint32_t longestPeriod = 0x400;

    void refresh()
    {
        // The remainder of a period: its last symbols count one more.
        if (m_more != 0) {
            m_left = m_more;
            m_more = 0;
            ++m_increment;
            return;
        }
        if (m_period != longestPeriod)
            m_period = m_period * 2 > longestPeriod ? longestPeriod : m_period * 2;

        // Every period adds exactly what the halving took, so the counts always sum to total and
        // the table stays ordered, whichever symbols the stream chose.
        std::uint32_t cumulative = total;
        std::uint32_t missing = total;
        for (unsigned s = m_symbols; s-- > 0;) {
            cumulative -= m_counts[s];
            m_cumulative[s] = cumulative;
            m_counts[s] = (m_counts[s] >> 1) | 1;
            missing -= m_counts[s];
        }
        m_increment = missing / m_period;
        m_more = missing % m_period;
        m_left = m_period - m_more;

        // Each bucket starts in the symbol that holds its first frequency.
        std::uint32_t bucket = 0;
        for (unsigned s = 0; s < m_symbols; ++s) {
            while (bucket < buckets && (bucket << bucketShift) < m_cumulative[s + 1])
                m_bucketFirst[bucket++] = static_cast<std::uint16_t>(s);
        }
        m_bucketFirst[buckets] = static_cast<std::uint16_t>(m_symbols - 1);
    }

    static constexpr std::uint32_t buckets = std::uint32_t(1) << bucketBits;

    const unsigned m_symbols;
    std::uint32_t m_left = 0;
    std::uint32_t m_more = 0;
    std::uint32_t m_increment = 0;
    std::uint32_t m_period = 0;
    std::array<std::uint32_t, Capacity> m_counts{};
    std::array<std::uint32_t, Capacity + 1> m_cumulative{};
    std::array<std::uint16_t, buckets + 1> m_bucketFirst{};
};

/// Rebuilds a value from its prediction and the coded difference. Values are compared as the
/// top `bits` bits of an order-preserving unsigned image of the float (ones' complement of the
/// bits, the sign folded in): small differences map to few coded bits. Differences of more
/// than 8 bits are coded as their bit length (a model symbol) and the bits below the leading
/// one; narrower values code the whole difference as one symbol. FixedBits is 32 for full
/// precision (the arrays this system writes), 0 for a precision known only at run time.
template <unsigned FixedBits>
class ValueDecoder
{
public:
    ValueDecoder(RangeDecoder& range, unsigned bits)
        : m_range(range), m_bits(FixedBits ? FixedBits : bits), m_model(symbolsFor(m_bits))
    {
    }

    float decode(float prediction)
    {
        const unsigned bits = this->bits();
        const unsigned symbol = m_range.symbol(m_model);
        if (bits > narrowBits) {
            if (symbol > bits) {
                const unsigned length = symbol - bits - 1;
                const std::uint32_t difference = (std::uint32_t(1) << length) + m_range.uniformWide(length);
                return fromOrdered(toOrdered(prediction) + difference);
            }
            if (symbol < bits) {
                const unsigned length = bits - 1 - symbol;
                const std::uint32_t difference = (std::uint32_t(1) << length) + m_range.uniformWide(length);
                return fromOrdered(toOrdered(prediction) - difference);
            }
            // An exact prediction: the prediction itself, cut to the precision.
            return std::bit_cast<float>(std::bit_cast<std::uint32_t>(prediction) >> shift() << shift());
        }
        const std::uint32_t bias = (std::uint32_t(1) << bits) - 1;
        return fromOrdered(toOrdered(prediction) + symbol - bias);
    }

private:
    static constexpr unsigned narrowBits = 8;
    static constexpr unsigned capacity = FixedBits > narrowBits ? 2 * FixedBits + 1 : 2 * (1u << narrowBits) - 1;

    static unsigned symbolsFor(unsigned bits) { return bits > narrowBits ? 2 * bits + 1 : 2 * (1u << bits) - 1; }

    unsigned bits() const
    {
        if constexpr (FixedBits != 0)
            return FixedBits;
        else
            return m_bits;
    }
    unsigned shift() const { return 32 - bits(); }

    std::uint32_t toOrdered(float value) const
    {
        std::uint32_t image = ~std::bit_cast<std::uint32_t>(value);
        image >>= shift();
        image ^= (0u - (image >> (bits() - 1))) >> (shift() + 1);
        return image;
    }

    float fromOrdered(std::uint32_t image) const
    {
        image ^= (0u - (image >> (bits() - 1))) >> (shift() + 1);
        image = ~image;
        image <<= shift();
        return std::bit_cast<float>(image);
    }

    RangeDecoder& m_range;
    const unsigned m_bits;
    FrequencyModel<capacity> m_model;
};

/// A neighbour of the value being decoded, or the zero that stands for a neighbour outside the
/// array.
template <bool Inside>
inline float neighbour(const float* row, std::size_t x, float zero)
{
    if constexpr (Inside)
        return row[x];
    else
        return zero;
}

/// One row of x values. Each value is predicted from the seven neighbours already decoded that
/// share the corner of the cube before it (Lorenzo prediction), in float arithmetic in the
/// writer's order of operations, so that the prediction has the encoder's exact bits (NaN
/// payloads included).
template <bool HasUp, bool HasBack, class Decoder>
void decodeRow(Decoder& decoder, float* row, std::size_t nx, std::size_t rowStride, std::size_t planeStride)
{
    // The zeros outside the array enter the arithmetic like any neighbour (they quieten a
    // signalling NaN, for one): hidden from the compiler, no operation on them is folded away.
    std::uint32_t zeroBits = 0;
    asm("" : "+r"(zeroBits));
    const float zero = std::bit_cast<float>(zeroBits);

    const float* up = nullptr;
    const float* back = nullptr;
    const float* backUp = nullptr;
    if constexpr (HasUp)
        up = row - rowStride;
    if constexpr (HasBack)
        back = row - planeStride;
    if constexpr (HasUp && HasBack)
        backUp = row - planeStride - rowStride;
    constexpr bool HasBackUp = HasUp && HasBack;

    float prediction = zero - neighbour<HasBackUp>(backUp, 0, zero) + neighbour<HasUp>(up, 0, zero) - zero
                       + neighbour<HasBack>(back, 0, zero) - zero + zero;
    row[0] = decoder.decode(prediction);
    for (std::size_t x = 1; x < nx; ++x) {
        prediction = row[x - 1] - neighbour<HasBackUp>(backUp, x, zero) + neighbour<HasUp>(up, x, zero)
                     - neighbour<HasBack>(back, x - 1, zero) + neighbour<HasBack>(back, x, zero)
                     - neighbour<HasUp>(up, x - 1, zero) + neighbour<HasBackUp>(backUp, x - 1, zero);
        row[x] = decoder.decode(prediction);
    }
}

/// Every field of nx * ny * nz values, each with its own fresh model.
template <unsigned FixedBits>
void decodeFields(RangeDecoder& range, unsigned bits, float* destination, const std::array<std::size_t, 4>& dims)
{
    const std::size_t nx = dims[0];
    const std::size_t ny = dims[1];
    const std::size_t plane = nx * ny;
    for (std::size_t f = 0; f < dims[3]; ++f) {
        ValueDecoder<FixedBits> decoder(range, bits);
        for (std::size_t z = 0; z < dims[2]; ++z) {
            for (std::size_t y = 0; y < ny; ++y) {
                float* row = destination + (z * ny + y) * nx;
                if (z == 0 && y == 0)
                    decodeRow<false, false>(decoder, row, nx, nx, plane);
                else if (z == 0)
                    decodeRow<true, false>(decoder, row, nx, nx, plane);
                else if (y == 0)
                    decodeRow<false, true>(decoder, row, nx, nx, plane);
                else
                    decodeRow<true, true>(decoder, row, nx, nx, plane);
            }
        }
        destination += plane * dims[2];
    }
}

} // namespace

FloatStreamDecoder::FloatStreamDecoder(const unsigned char* bytes, std::size_t count) : m_begin(bytes)
{
    m_state.next = bytes;
    m_state.end = bytes + count;
}

FloatStreamDecoder::Header FloatStreamDecoder::readHeader()
{
    RangeDecoder range(m_state);
    Header header;
    range.start();
    for (const std::uint32_t magic : {'f', 'p', 'z', '\0'}) {
        if (range.uniform(8) != magic)
            fail(Fault::notAStream);
    }
    if (range.uniform(16) != formatVersion || range.uniform(8) != floatArithmeticMode)
        fail(Fault::unsupportedVersion);
    header.type = static_cast<int>(range.uniform(1));
    header.precision = static_cast<int>(range.uniform(7));
    for (std::int64_t& extent : header.dims)
        extent = static_cast<std::int32_t>(range.uniformWide(32));
    m_state = range.state();
    return header;
}

void FloatStreamDecoder::readValues(const Header& header, float* destination)
{
    const unsigned bits = header.precision == 0 ? 32u : static_cast<unsigned>(header.precision);
    if (header.type != 0 || bits < 2 || bits > 32)
        fail(Fault::unsupportedPrecision);
    std::array<std::size_t, 4> dims{};
    for (std::size_t i = 0; i < 4; ++i) {
        if (header.dims[i] <= 0)
            fail(Fault::inconsistent);
        dims[i] = static_cast<std::size_t>(header.dims[i]);
    }

    RangeDecoder range(m_state);
    if (bits == 32)
        decodeFields<32>(range, bits, destination, dims);
    else
        decodeFields<0>(range, bits, destination, dims);
    m_state = range.state();
}

} // namespace zv::storage
