// Typed access to the annotations of an index, instantiated for the nine metadata-set value types.

#include "storage/vol_files/mds/index/AbstractIndex.h"

#include "storage/LogAndThrow.h"

#include <zvtools/Exception.h>

#include <type_traits>

namespace zv::storage::mds {

namespace {

using Date = boost::local_time::local_date_time;

// Source and line come from ZV_HERE at the call, so the error points to the accessor and not to
// this helper.
template <typename T>
[[noreturn]] void throwInvalidKey(std::string_view source, int line, const std::string& key)
{
    logAndThrow<OutOfRange>(
        source, line, "Invalid key \"" + key + "\" or type \"" + typeName<T>() + "\" for predefined annotations.");
}

// Returns false when the index has nothing of type T for the key, so the caller can try the next
// type. Label and value are both read before the target is changed.
template <typename T>
bool copyAs(const AbstractIndex& index, MetaDataSet& target, const std::string& key)
{
    if (!index.has<T>(key))
        return false;
    std::string label = index.label<T>(key);
    target.set(key, MetaDataSet::Value(index.get<T>(key)), label);
    return true;
}

} // namespace

// These names must equal the type strings in the predefined table, since domainSet compares the
// two; double is called "float". The last branch checks nothing, so a further type needs its own
// branch before it.
template <typename T>
std::string typeName()
{
    if constexpr (std::is_same_v<T, int>)
        return "int";
    else if constexpr (std::is_same_v<T, double>)
        return "float";
    else if constexpr (std::is_same_v<T, std::string>)
        return "string";
    else if constexpr (std::is_same_v<T, bool>)
        return "bool";
    else if constexpr (std::is_same_v<T, Date>)
        return "date";
    else if constexpr (std::is_same_v<T, Link>)
        return "link";
    else if constexpr (std::is_same_v<T, std::vector<int>>)
        return "array<int>";
    else if constexpr (std::is_same_v<T, std::vector<double>>)
        return "array<float>";
    else
        return "array<string>";
}

// Finds the metadata set that the predefined table assigns to a key. A row holds domain, type name
// and label in that order. An unknown key or a type other than T gives a null set, which callers
// must test before using the iterator. A domain outside the four known ones throws LogicError,
// even when the type does not match either. For a row {"user", "int", "Count"}, T = int gives the
// user set and T = double gives null.
template <typename T>
std::pair<const MetaDataSet*, AbstractIndex::PredefinedTable::const_iterator> AbstractIndex::domainSet(
    const std::string& key) const
{
    const auto entry = m_predefined.find(key);
    if (entry == m_predefined.end())
        return {nullptr, m_predefined.end()};
    const std::string& domain = entry->second[0];
    const MetaDataSet* set = nullptr;
    if (domain == "fixed")
        set = &m_annotations.fixed();
    else if (domain == "hidden")
        set = &m_annotations.hidden();
    else if (domain == "computed")
        set = &m_annotations.computed();
    else if (domain == "user")
        set = &m_annotations.user();
    else
        logAndThrow<LogicError>(ZV_HERE, "invalid predefined annotations domain \"" + domain + "\".");
    if (entry->second[1] != typeName<T>())
        return {nullptr, m_predefined.end()};
    return {set, entry};
}

// any_cast on a pointer returns null for another type instead of throwing. The match is exact: a
// default stored as int is not found as double.
template <typename T>
bool AbstractIndex::hasDefault(const std::string& key) const
{
    const auto found = m_defaults.find(key);
    return found != m_defaults.end() && boost::any_cast<T>(&found->second) != nullptr;
}

template <typename T>
T AbstractIndex::defaultValue(const std::string& key) const
{
    const auto found = m_defaults.find(key);
    if (found == m_defaults.end())
        logAndThrow<LogicError>(ZV_HERE, "No key \"" + key + "\" in defaults.");
    const T* value = boost::any_cast<T>(&found->second);
    if (!value)
        logAndThrow<LogicError>(ZV_HERE, "Bad type \"" + typeName<T>() + "\" for key \"" + key + "\".");
    return *value;
}

template <typename T>
bool AbstractIndex::has(const std::string& key) const
{
    const auto [set, entry] = domainSet<T>(key);
    if (set && set->has(key))
        return true;
    return hasDefault<T>(key);
}

// A stored value wins over the default: with a default of 5 and a stored 7 the result is 7, and
// without the stored value it is 5. A key or type that is not predefined throws OutOfRange before
// the defaults are looked at.
template <typename T>
T AbstractIndex::get(const std::string& key) const
{
    const auto [set, entry] = domainSet<T>(key);
    if (!set)
        throwInvalidKey<T>(ZV_HERE, key);
    if (hasDefault<T>(key)) {
        T fallback = defaultValue<T>(key);
        return set->has(key) ? set->template get<T>(key) : fallback;
    }
    return set->template get<T>(key);
}

template <typename T>
std::string AbstractIndex::label(const std::string& key) const
{
    const auto [set, entry] = domainSet<T>(key);
    if (!set)
        throwInvalidKey<T>(ZV_HERE, key);
    return entry->second[2];
}

// Tries the nine types in turn; || stops at the first one that has the key, so at most one value
// is written. That value may be a default, since copyAs goes through has and get.
void AbstractIndex::copyAnnotation(MetaDataSet& target, const std::string& key) const
{
    const bool copied =
        copyAs<int>(*this, target, key) || copyAs<double>(*this, target, key) || copyAs<std::string>(*this, target, key)
        || copyAs<bool>(*this, target, key) || copyAs<Date>(*this, target, key) || copyAs<Link>(*this, target, key)
        || copyAs<std::vector<int>>(*this, target, key) || copyAs<std::vector<double>>(*this, target, key)
        || copyAs<std::vector<std::string>>(*this, target, key);
    if (!copied)
        logAndThrow<LogicError>(ZV_HERE, "No matching type for key \"" + key + "\".");
}

// The templates are defined in this source file, so other translation units can link only to the
// types instantiated below. A further type also needs a branch in typeName and a try in
// copyAnnotation.
#define ZV_MDS_TYPED_ACCESS(T)                                                                                         \
    template std::string typeName<T>();                                                                                \
    template std::pair<const MetaDataSet*, AbstractIndex::PredefinedTable::const_iterator>                             \
    AbstractIndex::domainSet<T>(const std::string&) const;                                                             \
    template bool AbstractIndex::hasDefault<T>(const std::string&) const;                                              \
    template T AbstractIndex::defaultValue<T>(const std::string&) const;                                               \
    template bool AbstractIndex::has<T>(const std::string&) const;                                                     \
    template T AbstractIndex::get<T>(const std::string&) const;                                                        \
    template std::string AbstractIndex::label<T>(const std::string&) const;

ZV_MDS_TYPED_ACCESS(int)
ZV_MDS_TYPED_ACCESS(double)
ZV_MDS_TYPED_ACCESS(std::string)
ZV_MDS_TYPED_ACCESS(bool)
ZV_MDS_TYPED_ACCESS(Date)
ZV_MDS_TYPED_ACCESS(Link)
ZV_MDS_TYPED_ACCESS(std::vector<int>)
ZV_MDS_TYPED_ACCESS(std::vector<double>)
ZV_MDS_TYPED_ACCESS(std::vector<std::string>)

} // namespace zv::storage::mds
