/*
 * Keeps a property store in memory as a tree of shared nodes. A store works on one group node,
 * whose members map keys to typed items; the list lies under the key "value" and holds one group
 * node per element. Typed reads go through find and typed writes through insert, which refuses a
 * key that is already there, so a key can be written once until clear. Stores made by listItem
 * share their node with the list, so writes through them show up in the parent.
 */
#include "propstore/InMemoryStore.h"

#include "propstore/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <fmt/format.h>

namespace zv {

namespace {

// The null marker: an item kind apart from the four value kinds.
using NullItem = detail::TItem<void*>;

} // namespace

InMemoryStore::InMemoryStore(const VersionNumber& version)
    : KeyValueStoreImpl(version), m_node(std::make_shared<detail::GroupItem>())
{
}

// Shares the given node instead of copying it, so changes are seen by the other holders too. A
// null node throws, which lets the other methods use m_node unchecked.
InMemoryStore::InMemoryStore(const std::shared_ptr<detail::GroupItem>& node, const VersionNumber& version)
    : KeyValueStoreImpl(version), m_node(node)
{
    if (!m_node) {
        const std::string message = "Cannot open an InMemoryStore with a nullptr";
        property::logAndThrow<LogicError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
}

InMemoryStore::~InMemoryStore() = default;

template <class X>
std::shared_ptr<X> InMemoryStore::find(const std::string& key) const
{
    const auto member = m_node->members.find(key);
    if (member == m_node->members.end()) {
        logger::getLogger("Properties")->warn("{}:{} Cannot find key '{}'", ZV_HERE, key);
        return nullptr;
    }
    // The item type must match exactly, with no conversion between numbers: a value written by
    // setInt64 is not found by getDouble.
    auto item = std::dynamic_pointer_cast<X>(member->second);
    if (!item)
        logger::getLogger("Properties")->warn("{}:{} Key '{}' is not of proper type", ZV_HERE, key);
    return item;
}

// Gives null for a key in use, whatever its type, and leaves the old item alone. Otherwise the new
// item is already in the tree when it is returned, so the caller fills it in place.
template <class X>
std::shared_ptr<X> InMemoryStore::insert(const std::string& key)
{
    if (m_node->members.count(key) != 0) {
        logger::getLogger("Properties")->warn("{}:{} Key '{}' already exists", ZV_HERE, key);
        return nullptr;
    }
    auto item = std::make_shared<X>();
    m_node->members.emplace(key, item);
    return item;
}

template <class T>
bool InMemoryStore::get(const std::string& key, T& out) const
{
    const auto item = find<detail::TItem<T>>(key);
    if (!item)
        return false;
    // Reached only with an item of the right type, so out keeps its old value on failure.
    out = item->value;
    return true;
}

template <class T>
bool InMemoryStore::set(const std::string& key, const T& value)
{
    const auto item = insert<detail::TItem<T>>(key);
    if (!item)
        return false;
    item->value = value;
    return true;
}

// Takes a new node rather than emptying the old one: other stores that share the old node keep its
// contents and are no longer linked to this one.
void InMemoryStore::clear()
{
    m_node = std::make_shared<detail::GroupItem>();
}

property::StoreChildIterator InMemoryStore::begin() const
{
    return property::StoreChildIterator(this, listSize());
}

property::MutableStoreChildIterator InMemoryStore::begin()
{
    return property::MutableStoreChildIterator(this, listSize());
}

property::StoreChildIterator InMemoryStore::end() const
{
    return {};
}

property::MutableStoreChildIterator InMemoryStore::end()
{
    return {};
}

// Gives 0 both for a missing "value" and for one that is no list, such as the plain value of a
// simple property.
std::size_t InMemoryStore::listSize() const
{
    const auto list = find<detail::ListItem>("value");
    return list ? list->elements.size() : 0;
}

void InMemoryStore::resizeList(std::size_t size)
{
    // Tells a missing list, which is created, from a key already in use, which must hold a list.
    // Asking first matters because insert refuses a present key.
    const bool present = m_node->members.count("value") != 0;
    const auto list = present ? find<detail::ListItem>("value") : insert<detail::ListItem>("value");
    if (!list) {
        const std::string message = "Cannot resize a non-list item";
        property::logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    // The elements are replaced even if the size stays the same. Reused nodes would still hold
    // keys like "name", and insert would refuse to write them again.
    list->elements.resize(size);
    // Fresh nodes let a property rewrite its children over an older list.
    for (auto& element : list->elements)
        element = std::make_shared<detail::GroupItem>();
}

std::unique_ptr<IKeyValueStore> InMemoryStore::listItem(std::size_t index)
{
    const auto list = find<detail::ListItem>("value");
    if (!list)
        return nullptr;
    // An index past the end makes at() throw std::out_of_range, while a missing list gives null
    // above. The new store holds its node by shared pointer, so it may outlive this one.
    return std::make_unique<InMemoryStore>(list->elements.at(index), version());
}

std::unique_ptr<const IKeyValueStore> InMemoryStore::listItem(std::size_t index) const
{
    // The cast only reuses the lookup above, which changes nothing; the result is const again.
    return const_cast<InMemoryStore*>(this)->listItem(index);
}

std::string InMemoryStore::toString() const
{
    return {};
}

std::ostream& InMemoryStore::write(std::ostream& os, bool) const
{
    return os;
}

IKeyValueStore& InMemoryStore::read(const std::string&)
{
    clear();
    return *this;
}

// Counterpart of writeSerialized: the object lies as JSON text in an ordinary string item under
// key.
bool InMemoryStore::readSerialized(const std::string& key, Serializer& target) const
{
    std::string text;
    if (!getString(key, text))
        return false;
    const JsonSerializer source(text);
    target.serialize(*source.deserialize());
    return true;
}

bool InMemoryStore::getDouble(const std::string& key, double& out) const
{
    return get(key, out);
}

bool InMemoryStore::getInt64(const std::string& key, std::int64_t& out) const
{
    return get(key, out);
}

bool InMemoryStore::getBool(const std::string& key, bool& out) const
{
    return get(key, out);
}

bool InMemoryStore::getString(const std::string& key, std::string& out) const
{
    return get(key, out);
}

// True only for a marker left by setNull; a missing key gives false, unlike in JsonStore.
bool InMemoryStore::isNull(const std::string& key) const
{
    return find<NullItem>(key) != nullptr;
}

bool InMemoryStore::writeSerialized(const std::string& key, const JsonSerializer& source)
{
    return setString(key, source.toByteArray().toStdString());
}

bool InMemoryStore::setDouble(const std::string& key, double value)
{
    return set(key, value);
}

bool InMemoryStore::setInt64(const std::string& key, std::int64_t value)
{
    return set(key, value);
}

bool InMemoryStore::setBool(const std::string& key, bool value)
{
    return set(key, value);
}

bool InMemoryStore::setString(const std::string& key, const std::string& value)
{
    return set(key, value);
}

// The marker occupies the key like any value, so a later set on the same key gives false.
bool InMemoryStore::setNull(const std::string& key)
{
    return insert<NullItem>(key) != nullptr;
}

} // namespace zv
