#pragma once

#include "definitions/stage/Position.h"

#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>
#include <properties/VersionedGroupProperty.h>

#include <boost/uuid/uuid.hpp>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace zv {

enum class WellplateType : int
{
    WP_14mm = 0, // "96WP_14mm"
    WP_6mm = 1,  // "96WP_6mm"
    Invalid = 2,
};

enum class IncubatorType : int
{
    NS = 0,  // "NS"
    NSW = 1, // "NSW"
    Invalid = 2,
};

/// Plate coordinates to stage coordinates: a rotation (a Cayley vector) followed by a
/// translation, with the kinds of plate and incubator the mounting belongs to. Version 1; groups
/// stored before versions existed read without rotation and are written back as version 1.
class CoordinateSystem : public VersionedGroupProperty
{
public:
    /// The rotation R = I + e([v]x + 1/2 [v]x^2), e = 1 / (1 + |v|^2 / 4), of v = (tilt, roll,
    /// twist). The matrix is derived once, when the record is built or read.
    class CayleyVector : public GroupProperty
    {
    public:
        CayleyVector(double tilt, double roll, double twist);
        /// The group must be named "cayley_vector".
        explicit CayleyVector(const GroupProperty& group);
        CayleyVector(const CayleyVector& other);
        CayleyVector& operator=(const CayleyVector& other);
        ~CayleyVector() override;

        NumericProperty<double>& tilt();
        const NumericProperty<double>& tilt() const;
        NumericProperty<double>& roll();
        const NumericProperty<double>& roll() const;
        NumericProperty<double>& twist();
        const NumericProperty<double>& twist() const;

        /// R applied to the position as a column vector.
        Position operator*(const Position& position) const;
        /// Row-major.
        const std::array<double, 9>& matrix() const { return m_matrix; }

        std::shared_ptr<Property> clone() const override;

    private:
        void updateMatrix();

        std::array<double, 9> m_matrix{};
    };

    /// No rotation, no translation, both kinds Invalid.
    CoordinateSystem();
    CoordinateSystem(const CayleyVector& rotation, const Position& translation, WellplateType wellplateType,
                     IncubatorType incubatorType);
    /// The group must be named "coordinate_system" and hold "position"; missing kinds read as
    /// "96WP_14mm" and "NS".
    explicit CoordinateSystem(const GroupProperty& group);
    CoordinateSystem(const CoordinateSystem& other);
    /// Copies of the other's children; this record keeps its names.
    CoordinateSystem& operator=(const CoordinateSystem& other);
    ~CoordinateSystem() override;

    static const std::string& prop_key();

    const CayleyVector& cayleyVector() const;
    Position& translation();
    const Position& translation() const;
    SimpleProperty<std::string>& wellplateType();
    const SimpleProperty<std::string>& wellplateType() const;
    SimpleProperty<std::string>& incubatorType();
    const SimpleProperty<std::string>& incubatorType() const;

    /// R * position + translation.
    Position transform(const Position& position) const;

    /// The texts of every kind but Invalid, in value order.
    static std::vector<std::string> wellplateTypes();
    static std::vector<std::string> incubatorTypes();
    /// zv::RuntimeError "Undefined wellplate type: <text>" for an unknown text.
    static WellplateType wellplateTypeFromString(const std::string& text);
    /// zv::RuntimeError "Undefined incubator type: <text>" for an unknown text.
    static IncubatorType incubatorTypeFromString(const std::string& text);
    /// The built-in plate model of the kind; the nil UUID for any other value.
    static boost::uuids::uuid wellplateUuidFromType(WellplateType type);

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv
