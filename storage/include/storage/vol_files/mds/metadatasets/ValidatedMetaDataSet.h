#pragma once

// A metadata set checked, when it is made, to hold a schema's keys each with its value kind. A
// schema derives from ValidatedMetaDataSet<Schema, T1, ..., Tn>, inherits its constructors and
// declares `static constexpr std::array<std::string_view, n> KEYS`, key i holding a value of kind
// Ti; a list of another length does not compile. Keys outside the schema are kept and never checked.

#include "storage/LogAndThrow.h"
#include "storage/vol_files/mds/MetaDataSet.h"

#include <zvtools/Exception.h>

#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace zv::storage::mds {

template <class Schema, class... Ts>
class ValidatedMetaDataSet
{
public:
    static constexpr std::size_t KEY_COUNT = sizeof...(Ts);

    /// Holds no set: get and metaDataSet fail until a set is assigned.
    ValidatedMetaDataSet() = default;

    /// A fresh set holding the values under their keys, each with its key as display name.
    explicit ValidatedMetaDataSet(const Ts&... values) : m_set(MetaDataSet())
    {
        checkKeyCount();
        storeValues(std::index_sequence_for<Ts...>{}, values...);
    }

    /// Shares the given set's data and validates it; the first offending key in key order fails.
    explicit ValidatedMetaDataSet(const MetaDataSet& set) : m_set(set) { validate(); }

    /// The set stays held even when it does not validate.
    ValidatedMetaDataSet& operator=(const MetaDataSet& set)
    {
        m_set = set;
        validate();
        return *this;
    }

    /// Any key of the held set, not only the schema's; another kind throws boost::bad_get.
    template <typename T>
    const T& get(const std::string& key) const
    {
        if (!m_set)
            logAndThrow<LogicError>(ZV_HERE, "Can't get key \"" + key
                                                 + "\": invalid ValidatedMetaDataSet: no underlying MetaDataSet");
        return m_set->template get<T>(key);
    }

    const MetaDataSet& metaDataSet() const { return held(); }
    /// Changes made here are not validated.
    MetaDataSet& metaDataSet() { return const_cast<MetaDataSet&>(held()); }

    std::set<std::string> keys() const { return held().keys(); }

protected:
    /// Reads an array key, refusing one shorter than a conversion needs instead of reading past
    /// its end.
    template <typename T>
    const std::vector<T>& array(const std::string& key, std::size_t atLeast) const
    {
        const auto& values = get<std::vector<T>>(key);
        if (values.size() < atLeast)
            logAndThrow<InvalidArgument>(ZV_HERE, "Array \"" + key + "\" has " + std::to_string(values.size())
                                                      + " elements, at least " + std::to_string(atLeast) + " expected");
        return values;
    }

private:
    static constexpr void checkKeyCount()
    {
        static_assert(std::tuple_size_v<decltype(Schema::KEYS)> == KEY_COUNT, "a schema names one key per value type");
    }

    template <std::size_t... I>
    void storeValues(std::index_sequence<I...>, const Ts&... values)
    {
        (m_set->set(std::string(Schema::KEYS[I]), MetaDataSet::Value(values), std::string(Schema::KEYS[I])), ...);
    }

    template <std::size_t... I>
    void validateKeys(std::index_sequence<I...>) const
    {
        (static_cast<void>(get<Ts>(std::string(Schema::KEYS[I]))), ...);
    }

    void validate() const
    {
        checkKeyCount();
        validateKeys(std::index_sequence_for<Ts...>{});
    }

    const MetaDataSet& held() const
    {
        if (!m_set)
            logAndThrow<LogicError>(
                ZV_HERE, "Can't get underlying MetaDataSet of ValidatedMetaDataSet: no underlying MetaDataSet");
        return *m_set;
    }

    std::optional<MetaDataSet> m_set;
};

} // namespace zv::storage::mds
