/*
 * Wraps a numeric property for values that carry a unit: distances, spectral distances and
 * durations. Constructors and assignment reduce a quantity to its plain count, and Base does the
 * work on that number. The unit comes back only in the printed form, while the type name keeps the
 * kinds apart.
 */
#include "propstore/QuantityProperty.h"

#include <limits>

namespace zv::property {

namespace detail {

// The unit text is only printed; it is not converted with. It has to match the unit in which
// count() gives the number.
const std::string QuantityPropertyLimits<Distance>::unit = "m";
const Distance QuantityPropertyLimits<Distance>::max_value{std::numeric_limits<double>::infinity()};
const std::string QuantityPropertyLimits<SpectralDistance>::unit = "m^-1";
const SpectralDistance QuantityPropertyLimits<SpectralDistance>::max_value{std::numeric_limits<double>::infinity()};
const std::string QuantityPropertyLimits<std::chrono::duration<double>>::unit = "s";
const std::chrono::duration<double> QuantityPropertyLimits<std::chrono::duration<double>>::max_value{
    std::numeric_limits<double>::infinity()};

} // namespace detail

namespace {

// Has no general definition, so a new quantity needs a specialisation here before it can be
// instantiated below.
template <class Q>
const std::string& quantityTypeName();

template <>
const std::string& quantityTypeName<Distance>()
{
    static const std::string name = "distance";
    return name;
}

template <>
const std::string& quantityTypeName<SpectralDistance>()
{
    static const std::string name = "spectral_distance";
    return name;
}

template <>
const std::string& quantityTypeName<std::chrono::duration<double>>()
{
    static const std::string name = "duration";
    return name;
}

} // namespace

// Value and limits lose their unit together, so all three are counts in the unit of Q.
template <class Q, class Limits>
QuantityProperty<Q, Limits>::QuantityProperty(const std::string& name, const Q& value, const Q& min, const Q& max,
                                              const std::string& displayName)
    : Base(name, value.count(), min.count(), max.count(), displayName)
{
}

template <class Q, class Limits>
QuantityProperty<Q, Limits>::QuantityProperty(const std::string& name, const Q& value, std::string displayName)
    : Base(name, value.count(), std::move(displayName))
{
}

// An empty displayName is passed on as it is; Base decides which display name to use.
template <class Q, class Limits>
QuantityProperty<Q, Limits>::QuantityProperty(const std::string& name, const QuantityProperty& other,
                                              std::string displayName)
    : Base(name, static_cast<const Base&>(other), std::move(displayName))
{
}

template <class Q, class Limits>
QuantityProperty<Q, Limits>::QuantityProperty(const QuantityProperty& other) = default;
template <class Q, class Limits>
QuantityProperty<Q, Limits>::QuantityProperty(QuantityProperty&& other) noexcept = default;
template <class Q, class Limits>
QuantityProperty<Q, Limits>::~QuantityProperty() = default;

template <class Q, class Limits>
QuantityProperty<Q, Limits>& QuantityProperty<Q, Limits>::operator=(const QuantityProperty& other)
{
    Base::operator=(other);
    return *this;
}

template <class Q, class Limits>
QuantityProperty<Q, Limits>& QuantityProperty<Q, Limits>::operator=(QuantityProperty&& other) noexcept
{
    // std::move only casts, so Base receives the whole move; nothing else is left to transfer
    // here.
    Base::operator=(std::move(other));
    return *this;
}

// The unit type ends here: a Distance of 2.5 reaches Base as the number 2.5.
template <class Q, class Limits>
QuantityProperty<Q, Limits>& QuantityProperty<Q, Limits>::operator=(const Q& value)
{
    Base::operator=(value.count());
    return *this;
}

// Property::serialise stores this text and Property::equivalent compares it, so a distance and a
// duration of the same name are not equivalent.
template <class Q, class Limits>
const std::string& QuantityProperty<Q, Limits>::type() const
{
    return quantityTypeName<Q>();
}

// Calls Property::str directly, because the form printed by Base would lack the unit. A distance
// of 0.5 displayed as Focus gives Focus=distance[0.5 m].
template <class Q, class Limits>
std::ostream& QuantityProperty<Q, Limits>::str(std::ostream& os) const
{
    return Property::str(os) << "=" << type() << "[" << Base::value() << " " << Limits::unit << "]";
}

// Other source files link against these instances, as the members are defined only here.
template class QuantityProperty<Distance>;
template class QuantityProperty<SpectralDistance>;
template class QuantityProperty<std::chrono::duration<double>>;

} // namespace zv::property
