#include "definitions/stage/WellplateFeatures.h"

#include "RecordUtils.h"
#include "definitions/LogAndThrow.h"
#include "definitions/stage/WellplateCatalogue.h"

#include <properties/ChildAccess.h>
#include <zvtools/Exception.h>

#include <boost/uuid/string_generator.hpp>

#include <map>
#include <mutex>
#include <utility>

namespace zv::stage {

namespace {

using definitions::logAndThrow;
using IndexList = WellplateFeatures::IndexList;

const std::string FEATURES_KEY = "wellplate_features";
const std::string DISABLED_ROWS_KEY = "disabled_rows";
const std::string DISABLED_COLUMNS_KEY = "disabled_columns";
const std::string MAX_GRIDSCAN_KEY = "max_gridscan";
const std::string MAX_FOCUS_STEP_KEY = "max_focus_step";

IndexList indexList(const std::vector<int>& values, const std::string& key, const std::string& displayName,
                    const std::string& elementKey)
{
    std::vector<NumericProperty<int>> elements;
    elements.reserve(values.size());
    for (const int value : values)
        elements.emplace_back(value, elementKey, std::string());
    return IndexList(elements, key, displayName);
}

std::vector<int> valuesOf(const IndexList& list)
{
    std::vector<int> values;
    for (const auto& element : list)
        values.push_back(element.value());
    return values;
}

bool contains(const IndexList& list, int value)
{
    for (const auto& element : list) {
        if (element.value() == value)
            return true;
    }
    return false;
}

} // namespace

WellplateFeatures::WellplateFeatures(const std::vector<int>& disabledRows, const std::vector<int>& disabledColumns,
                                     int maxGridscan, int maxFocusStep)
    : GroupProperty(
        {indexList(disabledRows, DISABLED_ROWS_KEY, "Disabled rows", "row").clone(),
         indexList(disabledColumns, DISABLED_COLUMNS_KEY, "Disabled columns", "col").clone(),
         std::make_shared<NumericProperty<int>>(maxGridscan, MAX_GRIDSCAN_KEY, "Maximum acceptable gridscan size", 0),
         std::make_shared<NumericProperty<int>>(maxFocusStep, MAX_FOCUS_STEP_KEY, "Maximum focus step", 1)},
        FEATURES_KEY, std::string())
{
    setDisplayName(std::string());
}

WellplateFeatures::WellplateFeatures(const GroupProperty& group)
    : WellplateFeatures(
        valuesOf(childOrDefault<IndexList>(group, DISABLED_ROWS_KEY, IndexList({}, DISABLED_ROWS_KEY, std::string()))),
        valuesOf(
            childOrDefault<IndexList>(group, DISABLED_COLUMNS_KEY, IndexList({}, DISABLED_COLUMNS_KEY, std::string()))),
        childOrDefault<NumericProperty<int>>(group, MAX_GRIDSCAN_KEY, 1).value(),
        childOrDefault<NumericProperty<int>>(group, MAX_FOCUS_STEP_KEY, 1).value())
{
}

WellplateFeatures::WellplateFeatures(const WellplateFeatures& other) = default;

WellplateFeatures::WellplateFeatures(WellplateFeatures&& other) : GroupProperty(other) {}

WellplateFeatures& WellplateFeatures::operator=(const WellplateFeatures& other)
{
    if (this != &other)
        GroupProperty::setValue(definitions::detail::cloneChildren(other.value()));
    return *this;
}

WellplateFeatures& WellplateFeatures::operator=(WellplateFeatures&& other)
{
    return *this = static_cast<const WellplateFeatures&>(other);
}

WellplateFeatures::~WellplateFeatures() = default;

#define ZV_FEATURES_ACCESSOR(Type, name, key)                                                                          \
    Type& WellplateFeatures::name()                                                                                    \
    {                                                                                                                  \
        return dynamic_cast<Type&>(*at(key));                                                                          \
    }                                                                                                                  \
    const Type& WellplateFeatures::name() const                                                                        \
    {                                                                                                                  \
        return dynamic_cast<const Type&>(*at(key));                                                                    \
    }

ZV_FEATURES_ACCESSOR(IndexList, disabledRows, DISABLED_ROWS_KEY)
ZV_FEATURES_ACCESSOR(IndexList, disabledColumns, DISABLED_COLUMNS_KEY)
ZV_FEATURES_ACCESSOR(NumericProperty<int>, maxGridscan, MAX_GRIDSCAN_KEY)
ZV_FEATURES_ACCESSOR(NumericProperty<int>, maxFocusStep, MAX_FOCUS_STEP_KEY)

#undef ZV_FEATURES_ACCESSOR

std::shared_ptr<Property> WellplateFeatures::clone() const
{
    return std::make_shared<WellplateFeatures>(*this);
}

const WellplateFeatures& WellplateFeatures::load(const WellPlate& plate, ZvModel model)
{
    using Key = std::pair<int, boost::uuids::uuid>;
    static std::once_flag filled;
    static std::map<Key, WellplateFeatures> table;

    const boost::uuids::uuid uuid = boost::uuids::string_generator()(plate.uuid().value());
    std::call_once(filled, [] {
        const WellplateFeatures a({}, {}, 10, 1);
        const WellplateFeatures b({0, 11}, {0, 7}, 3, 3);
        const WellplateFeatures c({}, {}, 5, 6);
        const WellplateFeatures d({0, 11}, {0, 7}, 5, 6);
        const std::pair<ZvModel, const WellplateFeatures*> byModel[] = {
            {ZvModel::ZVK1, &b}, {ZvModel::ZVK2, &c}, {ZvModel::ZVK6, &d}};
        for (const auto& [m, multiWell] : byModel) {
            const int value = static_cast<int>(m);
            table.emplace(Key(value, WellplateCatalogue::model1Dish), a);
            table.emplace(Key(value, WellplateCatalogue::model4Dish), a);
            table.emplace(Key(value, WellplateCatalogue::model96Wells6mm), *multiWell);
            table.emplace(Key(value, WellplateCatalogue::model96Wells14mm), *multiWell);
        }
    });

    const auto found = table.find(Key(static_cast<int>(model), uuid));
    if (found == table.end()) {
        const std::string message =
            "No known features for combination device: " + std::to_string(static_cast<int>(model))
            + " and wellplate: " + plate.uuid().value();
        logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    return found->second;
}

const WellplateFeatures& WellplateFeatures::placeHolder()
{
    static const WellplateFeatures placeholder({}, {}, 0, 1);
    return placeholder;
}

bool WellplateFeatures::validateSettings(const acquisition::ParametrizedAreaList& areas) const
{
    const auto log = logger::getLogger("Definitions");
    const double side = maxGridscan().value();
    const double maxPoints = side * side;
    for (const auto& area : areas) {
        const size_t points = area.gridscan().size();
        if (static_cast<double>(points) > maxPoints) {
            log->error("{}:{} Too many gridscan points: {}, max={}", ZV_HERE, points, maxPoints);
            return false;
        }
        for (const auto& location : area.acquisitionLocations()) {
            const WellAddress& well = location.well();
            if (contains(disabledRows(), well.y().value()) || contains(disabledColumns(), well.x().value())) {
                log->error("{}:{} Location {} cannot be acquired with the current features", ZV_HERE, well.str());
                return false;
            }
        }
    }
    return true;
}

} // namespace zv::stage
