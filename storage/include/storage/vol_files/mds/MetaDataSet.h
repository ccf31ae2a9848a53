#pragma once

// The typed key/value set that holds every annotation of the newer index.json form. Copies share
// one payload until one of them is modified (copy on write), so sets are passed by value.

#include <boost/date_time/local_time/local_date_time.hpp>
#include <boost/variant.hpp>

#include <atomic>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace zv {

/// A reference to another resource: a kind of its own, never equal to a text.
struct Link
{
    std::string target;

    bool operator==(const Link& other) const { return target == other.target; }
    bool operator!=(const Link& other) const { return !(*this == other); }
};

/// Copies of one set may be read on different threads and each thread may modify its own copy;
/// one object is not modified by one thread while another uses it.
class MetaDataSet
{
public:
    /// The order of the kinds is their index, used by equality and by the JSON form.
    using Value = boost::variant<int, double, std::string, bool, boost::local_time::local_date_time, Link,
                                 std::vector<int>, std::vector<double>, std::vector<std::string>>;

    struct Entry
    {
        /// Absent: the key is the display name.
        std::optional<std::string> displayName;
        Value value;
    };

    struct Data
    {
        std::atomic<int> ref{1};
        std::map<std::string, Entry> entries;
    };

    MetaDataSet();
    MetaDataSet(const MetaDataSet& other);
    MetaDataSet& operator=(const MetaDataSet& other);
    virtual ~MetaDataSet();

    /// A missing key is logged and fails with zv::OutOfRange "MetaData: key "<key>" is missing.".
    const Value& at(const std::string& key) const;
    /// Detaches first; the reference allows changing the value in place.
    Value& at(const std::string& key);

    /// The value of kind T; another kind throws boost::bad_get (not logged).
    template <typename T>
    const T& get(const std::string& key) const
    {
        static_assert(isValueType<T>(), "not one of the nine value kinds");
        return boost::get<T>(at(key));
    }

    /// The fallback when the key is absent; otherwise as get(key).
    template <typename T>
    const T& get(const std::string& key, const T& fallback) const
    {
        static_assert(isValueType<T>(), "not one of the nine value kinds");
        const auto found = m_data->entries.find(key);
        return found == m_data->entries.end() ? fallback : boost::get<T>(found->second.value);
    }

    /// The stored display name, else the key; a missing key fails as at does.
    const std::string& displayName(const std::string& key) const;
    bool has(const std::string& key) const;
    std::set<std::string> keys() const;

    /// Creates or replaces the entry; the kind may change.
    MetaDataSet& set(const std::string& key, const Value& value, const std::string& displayName);

    /// Stores the value with the key as its display name.
    template <typename T>
    MetaDataSet& set(const std::string& key, const T& value)
    {
        static_assert(isValueType<T>(), "not one of the nine value kinds");
        return set(key, Value(value), key);
    }

    /// Every entry of other replaces the one of the same key here, display name (or its absence)
    /// included; keys only here stay.
    MetaDataSet& merge(const MetaDataSet& other);
    /// An absent key is no error.
    virtual MetaDataSet& remove(const std::string& key);

    /// The compact JSON text of the set.
    std::string toString() const;

    /// Same keys, same display names (present or not) and equal values; dates compare by their
    /// UTC instant.
    bool operator==(const MetaDataSet& other) const;
    bool operator!=(const MetaDataSet& other) const { return !(*this == other); }

protected:
    /// Gives this set a payload of its own before a modification.
    void detach();

private:
    template <typename T>
    static constexpr bool isValueType()
    {
        return std::
                   is_same_v<T, int> || std::is_same_v<T, double> || std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, boost::local_time::local_date_time> || std::is_same_v<T, Link> || std::is_same_v<T, std::vector<int>> || std::is_same_v<T, std::vector<double>> || std::is_same_v<T, std::vector<std::string>>;
    }

    const Entry& entry(const std::string& key) const;
    static void release(Data* data);

    Data* m_data;
};

std::ostream& operator<<(std::ostream& stream, const MetaDataSet& set);

} // namespace zv
