#pragma once

// Unit-tagged physical quantities. Stored forms always use the base unit (ratio 1/1): metres for
// distances, reciprocal metres for spectral distances; other ratios serve literals and display.

#include <ratio>

namespace zv {

struct _distance
{
};
struct _spectral_distance
{
};

template <typename Unit, typename Rep, typename Ratio>
class Quantity
{
public:
    using unit = Unit;
    using rep = Rep;
    using ratio = Ratio;

    constexpr Quantity() = default;
    constexpr explicit Quantity(Rep count) : m_count(count) {}

    /// Same dimension, other unit: the count is rescaled by the quotient of the two ratios.
    template <typename OtherRatio>
    constexpr Quantity(const Quantity<Unit, Rep, OtherRatio>& other) : m_count(rescale<OtherRatio>(other.count()))
    {
    }

    constexpr Rep count() const { return m_count; }

    constexpr bool operator==(const Quantity& other) const { return m_count == other.m_count; }
    constexpr bool operator!=(const Quantity& other) const { return m_count != other.m_count; }
    constexpr bool operator<(const Quantity& other) const { return m_count < other.m_count; }
    constexpr bool operator>(const Quantity& other) const { return m_count > other.m_count; }

private:
    template <typename OtherRatio>
    static constexpr Rep rescale(Rep count)
    {
        using factor = std::ratio_divide<OtherRatio, Ratio>;
        // Multiply or divide by whole numbers only, so that 1 m becomes exactly 1e9 nm.
        if constexpr (factor::den == 1)
            return count * static_cast<Rep>(factor::num);
        else if constexpr (factor::num == 1)
            return count / static_cast<Rep>(factor::den);
        else
            return count * static_cast<Rep>(factor::num) / static_cast<Rep>(factor::den);
    }

    Rep m_count{};
};

using Distance = Quantity<_distance, double, std::ratio<1, 1>>;
using SpectralDistance = Quantity<_spectral_distance, double, std::ratio<1, 1>>;

namespace literals {

Quantity<_distance, double, std::ratio<1, 1>> operator""_m(unsigned long long value);
Quantity<_distance, double, std::ratio<1, 1>> operator""_m(long double value);
Quantity<_distance, double, std::milli> operator""_mm(unsigned long long value);
Quantity<_distance, double, std::milli> operator""_mm(long double value);
Quantity<_distance, double, std::micro> operator""_um(unsigned long long value);
Quantity<_distance, double, std::micro> operator""_um(long double value);
Quantity<_distance, double, std::nano> operator""_nm(unsigned long long value);
Quantity<_distance, double, std::nano> operator""_nm(long double value);

} // namespace literals
} // namespace zv
