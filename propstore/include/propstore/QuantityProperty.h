/*
 * Gives the double property a unit-typed face. Quantities are held as a bare count and rebuilt as
 * Q on the way out, so the limit checks and the value itself live in the base class. The traits
 * structs only carry a unit text and a largest value for each quantity.
 */
#pragma once

// Physical quantities held as their count in the base unit (metres, inverse metres, seconds):
// stored, read, limited and compared exactly like a double property.

#include <propstore/NumericProperty.h>

#include <properties/Quantity.h>

#include <chrono>
#include <string>

namespace zv::property {

namespace detail {

template <>
struct QuantityPropertyLimits<Distance>
{
    // Has no initialiser here, so a static object in another source file must not count on it
    // being set already.
    static const std::string unit;
    static const Distance max_value;
};

template <>
struct QuantityPropertyLimits<SpectralDistance>
{
    static const std::string unit;
    static const SpectralDistance max_value;
};

template <>
struct QuantityPropertyLimits<std::chrono::duration<double>>
{
    static const std::string unit;
    static const std::chrono::duration<double> max_value;
};

} // namespace detail

/// The library builds exactly the distance, spectral-distance and duration instances.
template <class Q, class Limits = detail::QuantityPropertyLimits<Q>>
class QuantityProperty : public NumericProperty<double, detail::NumericPropertyLimits<double>>
{
    using Base = NumericProperty<double, detail::NumericPropertyLimits<double>>;

public:
    using quantity_type = Q;

    QuantityProperty(const std::string& name, const Q& value, const Q& min, const Q& max,
                     const std::string& displayName = {});
    QuantityProperty(const std::string& name, const Q& value, std::string displayName = {});
    QuantityProperty(const std::string& name, const QuantityProperty& other, std::string displayName = {});
    QuantityProperty(const QuantityProperty& other);
    QuantityProperty(QuantityProperty&& other) noexcept;
    ~QuantityProperty() override;

    QuantityProperty& operator=(const QuantityProperty& other);
    QuantityProperty& operator=(QuantityProperty&& other) noexcept;
    // The assignments declared here hide the base's assignment from a bare double.
    QuantityProperty& operator=(const Q& value);

    bool operator==(const QuantityProperty& other) const { return Base::operator==(other); }
    bool operator!=(const QuantityProperty& other) const { return !(*this == other); }
    // Compares counts exactly, with no tolerance: a count of 0.1 + 0.2 does not equal 0.3, and a
    // NaN count equals nothing.
    bool operator==(const Q& value) const { return Base::value() == value.count(); }
    bool operator!=(const Q& value) const { return !(*this == value); }

    // Hides the base's non-virtual value(), so the same object seen through a base reference
    // yields the plain double instead of Q.
    Q value() const { return Q(Base::value()); }
    Q min() const { return Q(Base::min()); }
    Q max() const { return Q(Base::max()); }
    // Does not hide the base's conversion to double, so both conversions are available.
    operator Q() const { return value(); }

    const std::string& type() const override;
    std::ostream& str(std::ostream& os) const override;
    using Property::str;
};

// The members without a body here come from these instances, so using another Q compiles only as
// far as the declarations and then fails to link.
extern template class QuantityProperty<Distance>;
extern template class QuantityProperty<SpectralDistance>;
extern template class QuantityProperty<std::chrono::duration<double>>;

using DistanceProperty = QuantityProperty<Distance>;
using SpectralDistanceProperty = QuantityProperty<SpectralDistance>;
using DurationProperty = QuantityProperty<std::chrono::duration<double>>;

} // namespace zv::property
