#include "definitions/stage/CoordinateSystem.h"

#include "RecordUtils.h"
#include "definitions/LogAndThrow.h"

#include <properties/ChildAccess.h>
#include <zvtools/Exception.h>

#include <boost/bimap.hpp>
#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/string_generator.hpp>

namespace zv {

namespace {

using definitions::logAndThrow;

const std::string COORDINATE_SYSTEM_KEY = "coordinate_system";
const std::string CAYLEY_VECTOR_KEY = "cayley_vector";
const std::string CAYLEY_VECTOR_DISPLAY_NAME = "Cayley Vector";
const std::string TILT_KEY = "tilt";
const std::string ROLL_KEY = "roll";
const std::string TWIST_KEY = "twist";
const std::string WELLPLATE_TYPE_KEY = "wellplate_type";
const std::string INCUBATOR_TYPE_KEY = "incubator_type";
const std::string INVALID_TEXT = "Invalid";
constexpr size_t CURRENT_VERSION = 1;

template <typename Enum>
using KindMap = boost::bimap<std::string, Enum>;

template <typename Enum>
KindMap<Enum> makeKindMap(std::initializer_list<std::pair<const char*, Enum>> entries)
{
    KindMap<Enum> map;
    for (const auto& [text, value] : entries)
        map.insert(typename KindMap<Enum>::value_type(text, value));
    return map;
}

const KindMap<WellplateType> WELLPLATE_TYPES = makeKindMap<WellplateType>(
    {{"96WP_14mm", WellplateType::WP_14mm}, {"96WP_6mm", WellplateType::WP_6mm}, {"Invalid", WellplateType::Invalid}});
const KindMap<IncubatorType> INCUBATOR_TYPES = makeKindMap<IncubatorType>(
    {{"NS", IncubatorType::NS}, {"NSW", IncubatorType::NSW}, {"Invalid", IncubatorType::Invalid}});

// The same identifiers as the plate catalogue's built-in 96-well models.
const boost::uuids::uuid MODEL_96_WELLS_14MM = boost::uuids::string_generator()("8ad28215-66e5-4b4c-a9a2-aea7730a54d0");
const boost::uuids::uuid MODEL_96_WELLS_6MM = boost::uuids::string_generator()("62be23a5-3189-4cdb-b205-2f4fa73fc076");

std::string wellplateTypeToString(WellplateType type)
{
    const auto found = WELLPLATE_TYPES.right.find(type);
    if (found != WELLPLATE_TYPES.right.end())
        return found->second;
    logger::getLogger("Definitions")
        ->error("{}:{} Unsupported WellplateType value {}", ZV_HERE, static_cast<int>(type));
    return INVALID_TEXT;
}

std::string incubatorTypeToString(IncubatorType type)
{
    const auto found = INCUBATOR_TYPES.right.find(type);
    if (found != INCUBATOR_TYPES.right.end())
        return found->second;
    logger::getLogger("Definitions")
        ->error("{}:{} Unsupported IncubatorType value {}", ZV_HERE, static_cast<int>(type));
    return INVALID_TEXT;
}

const GroupProperty& checkedKey(const GroupProperty& group, const std::string& key)
{
    if (group.name() != key) {
        const std::string message = "Key should be '" + key + "', was instead '" + group.name() + "'";
        logAndThrow<ValidationError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    return group;
}

CoordinateSystem::CayleyVector cayleyFromGroup(const GroupProperty& group)
{
    const double twist = childAs<NumericProperty<double>>(group, TWIST_KEY).value();
    const double roll = childAs<NumericProperty<double>>(group, ROLL_KEY).value();
    const double tilt = childAs<NumericProperty<double>>(group, TILT_KEY).value();
    checkedKey(group, CAYLEY_VECTOR_KEY);
    return CoordinateSystem::CayleyVector(tilt, roll, twist);
}

GroupProperty::Children makeChildren(const CoordinateSystem::CayleyVector& rotation, const Position& translation,
                                     WellplateType wellplateType, IncubatorType incubatorType)
{
    return {rotation.clone(), translation.clone(),
            std::make_shared<SimpleProperty<std::string>>(wellplateTypeToString(wellplateType), WELLPLATE_TYPE_KEY,
                                                          std::string()),
            std::make_shared<SimpleProperty<std::string>>(incubatorTypeToString(incubatorType), INCUBATOR_TYPE_KEY,
                                                          std::string())};
}

GroupProperty::Children childrenFromGroup(const GroupProperty& group)
{
    const IncubatorType incubator = CoordinateSystem::incubatorTypeFromString(
        childOrDefault<SimpleProperty<std::string>>(group, INCUBATOR_TYPE_KEY, std::string("NS")).value());
    const WellplateType wellplate = CoordinateSystem::wellplateTypeFromString(
        childOrDefault<SimpleProperty<std::string>>(group, WELLPLATE_TYPE_KEY, std::string("96WP_14mm")).value());
    const Position translation = readChild<Position>(group, Position::prop_key());

    const size_t version = VersionedGroupProperty::versionOf(group);
    std::unique_ptr<CoordinateSystem::CayleyVector> rotation;
    if (version == 0) {
        rotation = std::make_unique<CoordinateSystem::CayleyVector>(0.0, 0.0, 0.0);
    } else if (version == 1) {
        const auto child = group.at(CAYLEY_VECTOR_KEY);
        rotation = std::make_unique<CoordinateSystem::CayleyVector>(
            cayleyFromGroup(dynamic_cast<const GroupProperty&>(*child)));
    } else {
        const std::string message = "Unexpected CoordinateSystem version " + std::to_string(version);
        logAndThrow<LogicError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    checkedKey(group, COORDINATE_SYSTEM_KEY);
    return makeChildren(*rotation, translation, wellplate, incubator);
}

} // namespace

// ---- CayleyVector -------------------------------------------------------------------------

CoordinateSystem::CayleyVector::CayleyVector(double tilt, double roll, double twist)
    : GroupProperty({std::make_shared<NumericProperty<double>>(tilt, TILT_KEY, std::string()),
                     std::make_shared<NumericProperty<double>>(roll, ROLL_KEY, std::string()),
                     std::make_shared<NumericProperty<double>>(twist, TWIST_KEY, std::string())},
                    CAYLEY_VECTOR_KEY, CAYLEY_VECTOR_DISPLAY_NAME)
{
    updateMatrix();
}

CoordinateSystem::CayleyVector::CayleyVector(const GroupProperty& group) : CayleyVector(cayleyFromGroup(group)) {}

CoordinateSystem::CayleyVector::CayleyVector(const CayleyVector& other) = default;

CoordinateSystem::CayleyVector& CoordinateSystem::CayleyVector::operator=(const CayleyVector& other)
{
    if (this != &other) {
        GroupProperty::setValue(definitions::detail::cloneChildren(other.value()));
        m_matrix = other.m_matrix;
    }
    return *this;
}

CoordinateSystem::CayleyVector::~CayleyVector() = default;

NumericProperty<double>& CoordinateSystem::CayleyVector::tilt()
{
    return dynamic_cast<NumericProperty<double>&>(*at(TILT_KEY));
}

const NumericProperty<double>& CoordinateSystem::CayleyVector::tilt() const
{
    return dynamic_cast<const NumericProperty<double>&>(*at(TILT_KEY));
}

NumericProperty<double>& CoordinateSystem::CayleyVector::roll()
{
    return dynamic_cast<NumericProperty<double>&>(*at(ROLL_KEY));
}

const NumericProperty<double>& CoordinateSystem::CayleyVector::roll() const
{
    return dynamic_cast<const NumericProperty<double>&>(*at(ROLL_KEY));
}

NumericProperty<double>& CoordinateSystem::CayleyVector::twist()
{
    return dynamic_cast<NumericProperty<double>&>(*at(TWIST_KEY));
}

const NumericProperty<double>& CoordinateSystem::CayleyVector::twist() const
{
    return dynamic_cast<const NumericProperty<double>&>(*at(TWIST_KEY));
}

void CoordinateSystem::CayleyVector::updateMatrix()
{
    const double a = tilt().value();
    const double b = roll().value();
    const double c = twist().value();
    const double e = 1.0 / (1.0 + (a * a + b * b + c * c) * 0.25);
    m_matrix = {1.0 - (c * c + b * b) * e * 0.5, (0.5 * a * b - c) * e,           (0.5 * a * c + b) * e,
                (0.5 * a * b + c) * e,           1.0 - (c * c + a * a) * e * 0.5, (0.5 * b * c - a) * e,
                (0.5 * a * c - b) * e,           (0.5 * b * c + a) * e,           1.0 - (a * a + b * b) * e * 0.5};
}

Position CoordinateSystem::CayleyVector::operator*(const Position& position) const
{
    const double x = position.coord(Axis::X).count();
    const double y = position.coord(Axis::Y).count();
    const double z = position.coord(Axis::Z).count();
    const auto& r = m_matrix;
    return Position(Distance(r[0] * x + r[1] * y + r[2] * z), Distance(r[3] * x + r[4] * y + r[5] * z),
                    Distance(r[6] * x + r[7] * y + r[8] * z));
}

std::shared_ptr<Property> CoordinateSystem::CayleyVector::clone() const
{
    return std::make_shared<CayleyVector>(*this);
}

// ---- CoordinateSystem ---------------------------------------------------------------------

CoordinateSystem::CoordinateSystem()
    : CoordinateSystem(CayleyVector(0.0, 0.0, 0.0), Position(), WellplateType::Invalid, IncubatorType::Invalid)
{
}

CoordinateSystem::CoordinateSystem(const CayleyVector& rotation, const Position& translation,
                                   WellplateType wellplateType, IncubatorType incubatorType)
    : VersionedGroupProperty(CURRENT_VERSION, makeChildren(rotation, translation, wellplateType, incubatorType),
                             COORDINATE_SYSTEM_KEY, std::string())
{
    setDisplayName(std::string());
}

CoordinateSystem::CoordinateSystem(const GroupProperty& group)
    : VersionedGroupProperty(CURRENT_VERSION, childrenFromGroup(group), COORDINATE_SYSTEM_KEY, std::string())
{
    setDisplayName(std::string());
}

CoordinateSystem::CoordinateSystem(const CoordinateSystem& other) = default;

CoordinateSystem& CoordinateSystem::operator=(const CoordinateSystem& other)
{
    if (this != &other)
        GroupProperty::setValue(definitions::detail::cloneChildren(other.value()));
    return *this;
}

CoordinateSystem::~CoordinateSystem() = default;

const std::string& CoordinateSystem::prop_key()
{
    return COORDINATE_SYSTEM_KEY;
}

const CoordinateSystem::CayleyVector& CoordinateSystem::cayleyVector() const
{
    return dynamic_cast<const CayleyVector&>(*at(CAYLEY_VECTOR_KEY));
}

Position& CoordinateSystem::translation()
{
    return dynamic_cast<Position&>(*at(Position::prop_key()));
}

const Position& CoordinateSystem::translation() const
{
    return dynamic_cast<const Position&>(*at(Position::prop_key()));
}

SimpleProperty<std::string>& CoordinateSystem::wellplateType()
{
    return dynamic_cast<SimpleProperty<std::string>&>(*at(WELLPLATE_TYPE_KEY));
}

const SimpleProperty<std::string>& CoordinateSystem::wellplateType() const
{
    return dynamic_cast<const SimpleProperty<std::string>&>(*at(WELLPLATE_TYPE_KEY));
}

SimpleProperty<std::string>& CoordinateSystem::incubatorType()
{
    return dynamic_cast<SimpleProperty<std::string>&>(*at(INCUBATOR_TYPE_KEY));
}

const SimpleProperty<std::string>& CoordinateSystem::incubatorType() const
{
    return dynamic_cast<const SimpleProperty<std::string>&>(*at(INCUBATOR_TYPE_KEY));
}

Position CoordinateSystem::transform(const Position& position) const
{
    return cayleyVector() * position + translation();
}

std::vector<std::string> CoordinateSystem::wellplateTypes()
{
    return {wellplateTypeToString(WellplateType::WP_14mm), wellplateTypeToString(WellplateType::WP_6mm)};
}

std::vector<std::string> CoordinateSystem::incubatorTypes()
{
    return {incubatorTypeToString(IncubatorType::NS), incubatorTypeToString(IncubatorType::NSW)};
}

WellplateType CoordinateSystem::wellplateTypeFromString(const std::string& text)
{
    const auto found = WELLPLATE_TYPES.left.find(text);
    if (found == WELLPLATE_TYPES.left.end()) {
        const std::string message = "Undefined wellplate type: " + text;
        logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    return found->second;
}

IncubatorType CoordinateSystem::incubatorTypeFromString(const std::string& text)
{
    const auto found = INCUBATOR_TYPES.left.find(text);
    if (found == INCUBATOR_TYPES.left.end()) {
        const std::string message = "Undefined incubator type: " + text;
        logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    return found->second;
}

boost::uuids::uuid CoordinateSystem::wellplateUuidFromType(WellplateType type)
{
    switch (type) {
    case WellplateType::WP_14mm:
        return MODEL_96_WELLS_14MM;
    case WellplateType::WP_6mm:
        return MODEL_96_WELLS_6MM;
    default:
        return boost::uuids::nil_uuid();
    }
}

std::shared_ptr<Property> CoordinateSystem::clone() const
{
    return std::make_shared<CoordinateSystem>(*this);
}

} // namespace zv
