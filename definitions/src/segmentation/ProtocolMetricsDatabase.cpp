#include "definitions/segmentation/ProtocolMetricsDatabase.h"

#include "definitions/LogAndThrow.h"

#include <propstore/IKeyValueStore.h>
#include <propstore/KeyValueStoreFactory.h>
#include <zvtools/Exception.h>

#include <boost/bimap.hpp>

#include <limits>
#include <map>
#include <memory>
#include <mutex>

namespace zv {

namespace {

using definitions::logAndThrow;
using property::Int64Property;
using property::StringProperty;

constexpr std::int64_t ID_MIN = -std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t ID_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t METRIC_VERSION = 2;

const std::string METRIC_KEY = "metric";
const std::string DATABASE_KEY = "metrics_database";
const std::string ID_KEY = "id";
const std::string GROUP_KEY = "group";
const std::string UNIT_KEY = "unit";
const std::string UNIT_ASCII_KEY = "unit_ascii";
const std::string MEAN_NAME_KEY = "mean_name";
const std::string SUM_NAME_KEY = "sum_name";
const std::string DESCRIPTION_KEY = "description";
const std::string METRIC_TYPE_KEY = "metric_type";
const std::string VERSION_KEY = "version";
const std::string VERSION_MINOR_KEY = "version_minor";
const std::string METRICS_KEY = "metrics";

const boost::bimap<std::string, ProtocolType> PROTOCOL_TYPES = [] {
    boost::bimap<std::string, ProtocolType> table;
    table.insert({"MIP", ProtocolType::MIP});
    table.insert({"Fluo", ProtocolType::Fluo});
    return table;
}();

class MetricImpl : public property::GroupPropertyImpl<Int64Property, StringProperty, StringProperty, StringProperty,
                                                      StringProperty, StringProperty, StringProperty, StringProperty>
{
public:
    MetricImpl() : GroupPropertyImpl(&id, &group, &unit, &unitAscii, &meanName, &sumName, &description, &metricType) {}

    std::unique_ptr<property::GroupPropertyBaseImpl> clone() const override
    {
        auto copy = std::make_unique<MetricImpl>();
        copy->assign(*this);
        return copy;
    }

    Int64Property id{ID_KEY, 0, ID_MIN, ID_MAX, ""};
    StringProperty group{GROUP_KEY, "", ""};
    StringProperty unit{UNIT_KEY, "", ""};
    StringProperty unitAscii{UNIT_ASCII_KEY, "", ""};
    StringProperty meanName{MEAN_NAME_KEY, "", ""};
    StringProperty sumName{SUM_NAME_KEY, "", ""};
    StringProperty description{DESCRIPTION_KEY, "", ""};
    StringProperty metricType{METRIC_TYPE_KEY, "", ""};
};

using MetricList = MetricDatabase::MetricList;

class MetricDatabaseImpl : public property::GroupPropertyImpl<Int64Property, Int64Property, MetricList>
{
public:
    explicit MetricDatabaseImpl(const MetricList& prototypeList)
        : GroupPropertyImpl(&major, &minor, &metrics), metrics(prototypeList)
    {
    }

    std::unique_ptr<property::GroupPropertyBaseImpl> clone() const override;

    Int64Property major{VERSION_KEY, 0, ID_MIN, ID_MAX, ""};
    Int64Property minor{VERSION_MINOR_KEY, 0, ID_MIN, ID_MAX, ""};
    MetricList metrics;
};

/// The empty list every database starts from; its prototype seeds the elements read.
const MetricList& defaultMetricList()
{
    static const MetricList list(METRICS_KEY, "", Metric(0, "", "", "", "", "", "", "", ""));
    return list;
}

std::unique_ptr<property::GroupPropertyBaseImpl> MetricDatabaseImpl::clone() const
{
    auto copy = std::make_unique<MetricDatabaseImpl>(defaultMetricList());
    copy->assign(*this);
    return copy;
}

/// The first element of the store's list whose "name" is key.
std::unique_ptr<const IKeyValueStore> childNamed(const IKeyValueStore& store, const std::string& key)
{
    for (std::size_t i = 0; i < store.listSize(); ++i) {
        auto item = store.listItem(i);
        std::string name;
        if (item && item->getString("name", name) && name == key)
            return item;
    }
    return nullptr;
}

void logMissingKey(const std::string& key)
{
    logger::getLogger("Definitions")->error("{}:{} Missing key: {}", ZV_HERE, key);
}

} // namespace

std::string toString(ProtocolType type)
{
    return PROTOCOL_TYPES.right.at(type);
}

ProtocolType typeFromString(const std::string& text)
{
    return PROTOCOL_TYPES.left.at(text);
}

// ---- Metric -------------------------------------------------------------------------------

Metric::Metric(std::int64_t id, const std::string& displayName, const std::string& unit, const std::string& unitAscii,
               const std::string& meanName, const std::string& sumName, const std::string& group,
               const std::string& description, const std::string& metricType)
    : GroupPropertyInterface(std::make_unique<MetricImpl>(), METRIC_KEY, displayName)
{
    displayNameRef() = displayName;
    versionRef() = METRIC_VERSION;
    this->id() = id;
    this->unit() = unit;
    this->unitAscii() = unitAscii;
    this->meanName() = meanName;
    this->sumName() = sumName;
    this->group() = group;
    this->description() = description;
    this->metricType() = metricType;
}

Metric::Metric(const std::string& name, const Metric& other, const std::string& displayName)
    : GroupPropertyInterface(name, other, displayName)
{
}

Metric::Metric(const Metric& other) = default;

Metric::Metric(Metric&& other) : GroupPropertyInterface(static_cast<const GroupPropertyInterface&>(other)) {}

Metric& Metric::operator=(const Metric& other)
{
    if (this != &other) {
        GroupPropertyInterface::operator=(other);
        displayNameRef() = other.displayName();
    }
    return *this;
}

Metric& Metric::operator=(Metric&& other)
{
    // A moved metric keeps its display name like a copied one: it is the metric's label.
    return *this = static_cast<const Metric&>(other);
}

Metric::~Metric() = default;

#define ZV_METRIC_ACCESSOR(Type, name, index)                                                                          \
    Type& Metric::name()                                                                                               \
    {                                                                                                                  \
        return static_cast<Type&>(at(index));                                                                          \
    }                                                                                                                  \
    const Type& Metric::name() const                                                                                   \
    {                                                                                                                  \
        return static_cast<const Type&>(at(index));                                                                    \
    }

ZV_METRIC_ACCESSOR(Int64Property, id, 0)
ZV_METRIC_ACCESSOR(StringProperty, group, 1)
ZV_METRIC_ACCESSOR(StringProperty, unit, 2)
ZV_METRIC_ACCESSOR(StringProperty, unitAscii, 3)
ZV_METRIC_ACCESSOR(StringProperty, meanName, 4)
ZV_METRIC_ACCESSOR(StringProperty, sumName, 5)
ZV_METRIC_ACCESSOR(StringProperty, description, 6)
ZV_METRIC_ACCESSOR(StringProperty, metricType, 7)

#undef ZV_METRIC_ACCESSOR

bool Metric::hasMean() const
{
    return !meanName().value().empty();
}

bool Metric::hasSum() const
{
    return !sumName().value().empty();
}

std::string Metric::countGroupName()
{
    return "Population";
}

bool Metric::deserialise(const IKeyValueStore& store)
{
    store.getInt64Or(VERSION_KEY, versionRef(), 0);
    std::string storedDisplayName;
    const bool hasDisplayName = store.getString("displayname", storedDisplayName);
    if (hasDisplayName)
        displayNameRef() = storedDisplayName;

    if (version() > 1)
        return GroupProperty::deserialise(store);

    // Older databases: entries found by name, the later of two equal names winning.
    std::map<std::string, std::unique_ptr<const IKeyValueStore>> entries;
    for (std::size_t i = 0; i < store.listSize(); ++i) {
        auto item = store.listItem(i);
        std::string name;
        if (item && item->getString("name", name))
            entries[name] = std::move(item);
    }
    bool complete = hasDisplayName;
    const auto readEntry = [&](const std::string& key, property::Property& child, bool required) {
        const auto found = entries.find(key);
        if (found == entries.end()) {
            if (required) {
                logMissingKey(key);
                complete = false;
            }
            return;
        }
        child.deserialise(*found->second);
    };
    readEntry(ID_KEY, id(), true);
    readEntry(UNIT_KEY, unit(), true);
    readEntry(UNIT_ASCII_KEY, unitAscii(), true);
    readEntry(MEAN_NAME_KEY, meanName(), true);
    readEntry(SUM_NAME_KEY, sumName(), true);
    group() = std::string();
    readEntry(GROUP_KEY, group(), false);
    metricType() = std::string();
    description() = std::string();
    if (version() == 1)
        readEntry(DESCRIPTION_KEY, description(), true);
    return complete;
}

// ---- MetricDatabase -----------------------------------------------------------------------

MetricDatabase::MetricDatabase(std::int64_t major, std::int64_t minor, const MetricList& metrics)
    : GroupPropertyInterface(std::make_unique<MetricDatabaseImpl>(metrics), DATABASE_KEY, "")
{
    displayNameRef().clear();
    dbVersionMajor() = major;
    dbVersionMinor() = minor;
}

MetricDatabase::MetricDatabase(const MetricDatabase& other) = default;

MetricDatabase& MetricDatabase::operator=(const MetricDatabase& other)
{
    if (this != &other)
        GroupPropertyInterface::operator=(other);
    return *this;
}

MetricDatabase::~MetricDatabase() = default;

property::Int64Property& MetricDatabase::dbVersionMajor()
{
    return static_cast<Int64Property&>(at(0));
}

const property::Int64Property& MetricDatabase::dbVersionMajor() const
{
    return static_cast<const Int64Property&>(at(0));
}

property::Int64Property& MetricDatabase::dbVersionMinor()
{
    return static_cast<Int64Property&>(at(1));
}

const property::Int64Property& MetricDatabase::dbVersionMinor() const
{
    return static_cast<const Int64Property&>(at(1));
}

MetricDatabase::MetricList& MetricDatabase::metrics()
{
    return static_cast<MetricList&>(at(2));
}

const MetricDatabase::MetricList& MetricDatabase::metrics() const
{
    return static_cast<const MetricList&>(at(2));
}

VersionNumber MetricDatabase::dbVersion() const
{
    return VersionNumber(static_cast<std::uint64_t>(dbVersionMajor().value()),
                         static_cast<std::uint64_t>(dbVersionMinor().value()), 0, 0);
}

MetricDatabase MetricDatabase::loadMetricsDatabase(const QByteArray& text)
{
    MetricDatabase database(0, 0, defaultMetricList());
    auto store = createKeyValueStore(KeyValueStoreType::Json, VersionNumber::currentVersion);
    store->read(text.toStdString());
    store->getInt64Or(VERSION_KEY, database.versionRef(), 0);

    bool failed = false;
    for (std::size_t i = 0; i < database.size(); ++i) {
        property::Property& child = database.at(i);
        const auto stored = childNamed(*store, child.name());
        if (!stored) {
            if (child.name() == VERSION_MINOR_KEY)
                continue;
            logMissingKey(child.name());
            failed = true;
            continue;
        }
        if (!failed && !child.deserialise(*stored))
            failed = true;
    }
    if (failed) {
        const std::string message = "Cannot read metrics DB";
        logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    return database;
}

} // namespace zv
