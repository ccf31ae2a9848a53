#pragma once

#include "definitions/fluo/FluoChannel.h"

#include <properties/GroupProperty.h>
#include <properties/ListProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>

#include <QMetaType>

#include <chrono>
#include <memory>
#include <ratio>
#include <string>
#include <vector>

namespace zv {

/// A distance counted in micrometres, as the constructors take focus offsets.
using DistanceMicrometres = Quantity<_distance, double, std::micro>;

/// The settings of one fluorescence channel in an acquisition. Children, in order: "channel"
/// (stored channel name), "exposure" (s, 1 ms to 10 s), "fire_each" (cycles, >= 0), "gain" and
/// "intensity" (0 to 100), "focus_ri_dz" (metres). Groups stored before "fire_each" and
/// "focus_ri_dz" existed read as 1 and 0.
class FluoParameters : public GroupProperty
{
public:
    using Seconds = std::chrono::duration<double>;

    /// An empty display name gives the channel's stored name.
    FluoParameters(const FluoChannel& channel, int fireEach, Seconds exposure, int gain, int intensity,
                   DistanceMicrometres focusRIdZ, const std::string& displayName = std::string());
    /// Reads a stored group; every value is checked again against its limits.
    explicit FluoParameters(const GroupProperty& group);
    FluoParameters(const FluoParameters& other);
    /// Only for Qt's meta-type system: logs and throws zv::LogicError.
    FluoParameters();
    /// Takes clones of the other's children and its display name.
    FluoParameters& operator=(const FluoParameters& other);
    ~FluoParameters() override;

    static const std::string& prop_key();

    SimpleProperty<std::string>& channel();
    const SimpleProperty<std::string>& channel() const;
    NumericProperty<Seconds>& exposure();
    const NumericProperty<Seconds>& exposure() const;
    NumericProperty<int>& fireEach();
    const NumericProperty<int>& fireEach() const;
    NumericProperty<int>& gain();
    const NumericProperty<int>& gain() const;
    NumericProperty<int>& intensity();
    const NumericProperty<int>& intensity() const;
    NumericProperty<Distance>& focusRIdZ();
    const NumericProperty<Distance>& focusRIdZ() const;

    FluoChannel fluoChannel() const;

    std::shared_ptr<Property> clone() const override;
};

/// The ordered channels of an acquisition area, named "fluo_parameter_list".
class FluoParametersList : public ListProperty<FluoParameters>
{
public:
    FluoParametersList();
    explicit FluoParametersList(const std::vector<FluoParameters>& parameters);
    explicit FluoParametersList(const FluoParameters& parameters);
    /// Every child group is read as FluoParameters; the group's names are taken over.
    explicit FluoParametersList(const GroupProperty& group);
    FluoParametersList(const FluoParametersList& other);
    FluoParametersList& operator=(const FluoParametersList& other);
    ~FluoParametersList() override;

    static const std::string& prop_key();

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv

Q_DECLARE_METATYPE(zv::FluoParameters)
