#pragma once

// A key-value store kept in memory only. Members are typed and written once: a key keeps the
// kind and value of its first write, later writes to it fail, and a read of another kind fails
// (each with a warning on "Properties"). It has no text form.

#include <propstore/IKeyValueStore.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zv {

namespace detail {

struct Item
{
    virtual ~Item() = default;
};

template <class T>
struct TItem : Item
{
    T value{};
};

/// One node; its members in ascending byte order of their keys.
struct GroupItem : Item
{
    std::map<std::string, std::shared_ptr<Item>> members;
};

/// The list of a node, always under the key "value".
struct ListItem : Item
{
    std::vector<std::shared_ptr<GroupItem>> elements;
};

} // namespace detail

class InMemoryStore : public KeyValueStoreImpl
{
public:
    explicit InMemoryStore(const VersionNumber& version);
    /// A store over a node that others may share; zv::LogicError for a null node.
    InMemoryStore(const std::shared_ptr<detail::GroupItem>& node, const VersionNumber& version);
    ~InMemoryStore() override;

    void clear() override;

    property::StoreChildIterator begin() const override;
    property::MutableStoreChildIterator begin() override;
    property::StoreChildIterator end() const override;
    property::MutableStoreChildIterator end() override;

    std::size_t listSize() const override;
    /// Every element afterwards is a new, empty node; zv::RuntimeError when "value" is no list.
    void resizeList(std::size_t size) override;
    /// std::out_of_range for an index past the end; an empty pointer when there is no list.
    std::unique_ptr<IKeyValueStore> listItem(std::size_t index) override;
    std::unique_ptr<const IKeyValueStore> listItem(std::size_t index) const override;

    /// Empty: this store has no text form.
    std::string toString() const override;
    std::ostream& write(std::ostream& os, bool withMeta) const override;
    /// Ignores the text and clears the store.
    IKeyValueStore& read(const std::string& text) override;

    [[nodiscard]] bool readSerialized(const std::string& key, Serializer& target) const override;
    [[nodiscard]] bool getDouble(const std::string& key, double& out) const override;
    [[nodiscard]] bool getInt64(const std::string& key, std::int64_t& out) const override;
    [[nodiscard]] bool getBool(const std::string& key, bool& out) const override;
    [[nodiscard]] bool getString(const std::string& key, std::string& out) const override;
    [[nodiscard]] bool isNull(const std::string& key) const override;

    [[nodiscard]] bool writeSerialized(const std::string& key, const JsonSerializer& source) override;
    [[nodiscard]] bool setDouble(const std::string& key, double value) override;
    [[nodiscard]] bool setInt64(const std::string& key, std::int64_t value) override;
    [[nodiscard]] bool setBool(const std::string& key, bool value) override;
    [[nodiscard]] bool setString(const std::string& key, const std::string& value) override;
    [[nodiscard]] bool setNull(const std::string& key) override;

private:
    template <class X>
    std::shared_ptr<X> find(const std::string& key) const;
    template <class X>
    std::shared_ptr<X> insert(const std::string& key);
    template <class T>
    bool get(const std::string& key, T& out) const;
    template <class T>
    bool set(const std::string& key, const T& value);

    std::shared_ptr<detail::GroupItem> m_node;
};

} // namespace zv
